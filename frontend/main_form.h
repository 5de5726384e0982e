// The main form's handlers: the backup dialogue through its three frames, the restore path, the
// help pages, Exit and Close, over the forms facility and the front end's values.
#pragma once

#include <string>
#include <string_view>

#include "dos/interpreter.h"
#include "forms/forms.h"
#include "frontend/rules.h"
#include "frontend/services.h"
#include "handoff/record.h"

namespace qvb::frontend {

// The values kept between events.
struct Values {
  handoff::Record record;
  std::string start_directory;  // "C:\TOOLS"
};

enum class Ending { Running, Exit, WorkerStarted, Restored, Failed };

class MainForm {
 public:
  MainForm(forms::Application& app, dos::Interpreter& interpreter, Services& services);

  // The load step: appearance setting 16 once more and the start directory.
  void load(forms::Appearance& appearance);
  void on_command(std::string_view name);
  void on_close();
  // Shows the form and runs the event loop until a handler ends the program.
  void run();

  forms::Form& form() { return form_; }
  const Values& values() const { return values_; }
  Ending ending() const { return ending_; }

 private:
  void choose_kind(std::string_view kind_text);
  void choose_restore();
  void check_date();
  void cancel_date();
  void answer_ini(int choice);
  void change_drive();
  void confirm_drive();
  void show_help(std::string_view item);
  // The failure message box of the drive confirmation, then the end of the program.
  void fail(std::string_view message = kWorkerNotFound);
  void end(Ending ending);

  forms::Application& app_;
  dos::Interpreter& interpreter_;
  Services& services_;
  forms::Form form_;
  Values values_;
  Ending ending_ = Ending::Running;
};

// The appearance settings of the start-up sequence, over the facility's defaults.
forms::Appearance start_up_appearance();

// The whole front end, set up and loaded: appearance settings, the facility, the main form.
struct FrontEnd {
  FrontEnd(console::Backend& backend, dos::Interpreter& interpreter, Services& services);
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;
  // Shows the form and runs the event loop; returns how the program ended.
  Ending run();

  forms::Appearance appearance;
  forms::Application app;
  MainForm main_form;
};

Ending run_front_end(console::Backend& backend, dos::Interpreter& interpreter, Services& services);

}  // namespace qvb::frontend
