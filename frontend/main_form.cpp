// Handlers of the main form `Qvbdm`.
#include "frontend/main_form.h"

#include "frontend/help.h"
#include "frontend/layout.h"
#include "frontend/rules.h"

namespace qvb::frontend {

// Turns the form's events into the steps of a backup or restore and ends the program with an
// Ending that tells the caller what happened. For a backup, the user picks a kind, enters a date,
// answers the .ini question and confirms a drive; the answers gather in values_.record until
// confirm_drive writes them out and starts the worker. Restore goes straight to the drive frame.
// FrontEnd must call load before run, because the later steps need the start directory.
MainForm::MainForm(forms::Application& app, dos::Interpreter& interpreter, Services& services)
    : app_(app), interpreter_(interpreter), services_(services), form_(qvbdm_layout()) {}

void MainForm::load(forms::Appearance& appearance) {
  appearance.set(forms::kActiveTitleBg, 1);
  // Kept because confirm_drive moves to the root directory and must find its way back.
  values_.start_directory = interpreter_.current_directory();
}

void MainForm::run() {
  app_.run(
      form_, [this](std::string_view name) { on_command(name); }, [this] { on_close(); });
}

void MainForm::on_command(std::string_view name) {
  if (name == "uncom") {
    choose_kind(kUncompressedCaption);
  } else if (name == "comp") {
    choose_kind(kCompressedCaption);
  } else if (name == "rest") {
    choose_restore();
  } else if (name == "xt") {
    end(Ending::Exit);
  } else if (name == "Command1") {
    check_date();
  } else if (name == "Command2") {
    cancel_date();
  } else if (name == "Command3") {
    answer_ini(1);
  } else if (name == "Command4") {
    answer_ini(0);
  } else if (name == "Command5") {
    confirm_drive();
  } else if (name == "Command6") {
    change_drive();
  } else {
    // Help items have no branch of their own; a name without a help page shows nothing.
    show_help(name);
  }
}

void MainForm::on_close() {
  end(Ending::Exit);
}

void MainForm::choose_kind(std::string_view kind_text) {
  form_.set_caption("Label1", kind_text);
  form_.set_visible("Frame1", true);
  form_.set_focus("Text1");
  form_.set_default_button("Command1");
}

void MainForm::choose_restore() {
  form_.set_caption("Label5", kRestoreCaption);
  form_.set_visible("Frame3", true);
}

void MainForm::check_date() {
  // The qualifier is needed: inside the class, the member check_date hides the free function of
  // the same name.
  const DateCheck check = frontend::check_date(form_.text("Text1"));
  // The numbers are kept even when the date is refused: "13/01/94" stores month 13, day 1 and year
  // 94, then shows the message. Text under eight characters leaves the earlier values alone.
  if (check.stored) {
    values_.record.start_year = static_cast<float>(check.year);
    values_.record.start_month = static_cast<float>(check.month);
    values_.record.start_day = static_cast<float>(check.day);
  }
  if (!check.accepted) {
    app_.message_box(kImproperDate);
    return;
  }
  // Label1's caption is where the chosen kind is remembered, so choose_kind and this test must use
  // the same constant.
  values_.record.compression = form_.caption("Label1") == kCompressedCaption ? 1.0F : 0.0F;
  form_.set_default_button("Command3");
  form_.set_visible("Frame2", true);
}

void MainForm::cancel_date() {
  form_.set_visible("Frame1", false);
  form_.set_visible("Frame2", false);
  form_.set_text("Text1", "");
}

void MainForm::answer_ini(int choice) {
  values_.record.ini_exclusion = static_cast<float>(choice);
  // Frame3 overlaps the two earlier frames, so they are hidden before it appears.
  form_.set_visible("Frame1", false);
  form_.set_visible("Frame2", false);
  form_.set_visible("Frame3", true);
  form_.set_default_button("Command5");
}

void MainForm::change_drive() {
  form_.set_text("text2", "");
  form_.set_focus("text2");
}

void MainForm::confirm_drive() {
  const std::string caption = form_.caption("Label5");
  const std::string drive_text = form_.text("text2");
  // The mode is read from the caption's first character: kRestoreCaption starts with blanks, the
  // layout's "Backup from current drive to.." does not. Rewording either text must keep that
  // difference.
  const bool restore_mode = !caption.empty() && caption.front() == ' ';
  if (restore_mode && !drive_text_is_safe(drive_text)) {
    // A '>' or '|' would redirect the command's output: refuse before touching anything.
    app_.message_box(kImproperDrive);
    return;
  }
  if (!restore_mode &&
      dos::target_is_source(interpreter_, drive_text, handoff::kStagingDirectory)) {
    // COPY would overwrite the user's files with staged ones, BACKUP write into \QVBACKUP.
    app_.message_box(kTargetIsSource);
    return;
  }
  // write_handoff writes into the current directory, so the move to the root has to come first.
  // The refusals above return before it, leaving the form open for another try.
  if (!interpreter_.change_directory("\\").ok()) {
    fail();
    return;
  }
  if (restore_mode) {
    // With drive text "A" and start directory "C:\TOOLS" the line is "restore A: C:/s".
    services_.run_command(restore_command_line(drive_text, values_.start_directory));
    end(Ending::Restored);
    return;
  }
  values_.record.drive_text = drive_text;
  const handoff::WriteResult written = write_handoff(interpreter_, values_.record);
  if (written.outcome == handoff::WriteOutcome::InTheWay) {
    fail(handoff_in_the_way(written.found));
    return;
  }
  // Go back only after the file is written. The worker is then started in the host path that
  // belongs to the start directory.
  if (!written.ok() || !interpreter_.change_directory(values_.start_directory).ok()) {
    fail();
    return;
  }
  const auto host_directory = interpreter_.find(values_.start_directory);
  if (!host_directory.ok()) {
    fail();
    return;
  }
  const WorkerStart start = services_.start_worker(host_directory.value());
  if (start.status.ok()) {
    end(Ending::WorkerStarted);
  } else if (start.terminal_released) {
    // The terminal has been given back, so end without the message box that fail would show.
    end(Ending::Failed);
  } else {
    fail();
  }
}

void MainForm::show_help(std::string_view item) {
  for (std::string_view text : help_boxes(item)) {
    app_.message_box(text);
  }
}

void MainForm::fail(std::string_view message) {
  app_.message_box(message);
  end(Ending::Failed);
}

// The ending is stored before the application is told to stop, so that FrontEnd::run can return it
// once the event loop is over.
void MainForm::end(Ending ending) {
  ending_ = ending;
  if (ending == Ending::Restored) {
    app_.quit();  // the command's own screen, not the form, is what stays
  } else {
    app_.end_program();
  }
}

forms::Appearance start_up_appearance() {
  forms::Appearance appearance;
  appearance.set(forms::kActiveTitleBg, 1);
  appearance.set(forms::kDesktopBg, 14);
  appearance.set(forms::kMenuBg, 8);
  appearance.set(forms::kMenuFg, 7);
  return appearance;
}

// Members are built in the order they are declared: app needs appearance, and main_form needs app.
// Keep that order in the struct.
FrontEnd::FrontEnd(console::Backend& backend, dos::Interpreter& interpreter, Services& services)
    : appearance(start_up_appearance()),
      app(backend, appearance),
      main_form(app, interpreter, services) {
  main_form.load(appearance);
}

Ending FrontEnd::run() {
  main_form.run();
  return main_form.ending();
}

Ending run_front_end(console::Backend& backend, dos::Interpreter& interpreter, Services& services) {
  FrontEnd front_end(backend, interpreter, services);
  return front_end.run();
}

}  // namespace qvb::frontend
