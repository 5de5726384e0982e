// Whole worker runs whose target reaches the source another way: a directory of C: bind-mounted as
// A: from the start, or A: replaced by a link or a mount into C: at the ready screen. Nothing of
// C: is ever written over; the run says why it stopped and the staged copies stay.
#include <sys/mount.h>

#include <functional>
#include <string>

#include "tests/support/mounts.h"
#include "tests/worker/run_fixture.h"

namespace qvb::worker::run_testing {
namespace {

const std::time_t kNineteenNinety = local_time(1990, 3, 1, 9, 0, 0);

class TargetSwap : public WorkerRun {
 protected:
  // C:\DOCS\PLAN.TXT is old and never backed up; C:\WORK\PLAN.TXT is new, and its staged copy
  // would take the old one's place if A: reached C:\DOCS.
  void SetUp() override {
    WorkerRun::SetUp();
    make_file(docs() / "PLAN.TXT", "the 1990 plan\n", kNineteenNinety);
    make_file(c_root() / "WORK" / "PLAN.TXT", "the new plan\n", kNew);
    write_handoff({124, 6, 1, 0, 0, "A"});
  }
  fs::path docs() const { return c_root() / "DOCS"; }

  // What went wrong, "" when nothing did: C:'s old file kept, the staged copy kept (when staging
  // was reached), and the refusal on the last screen seen.
  std::string outcome(bool staged, std::string_view refusal) const {
    std::string wrong;
    if (read_file(docs() / "PLAN.TXT") != "the 1990 plan\n") {
      wrong += "C:\\DOCS\\PLAN.TXT was written over\n";
    }
    if (staged && read_file(staging() / "PLAN.TXT") != "the new plan\n") {
      wrong += "the staged copy is gone\n";
    }
    bool shown = false;
    for (const RecordingBackend::Seen& shot : seen()) {
      shown = shown || screen_shows(shot.screen, refusal);
    }
    if (!shown) {
      wrong += "no screen said: " + std::string(refusal) + "\n";
    }
    return wrong;
  }

  // Runs to the ready screen, puts `swap` in A:'s place, then presses `key`.
  std::string swap_at_ready_screen(const std::function<std::string()>& swap, std::string keys) {
    start(keys);
    run_until(Stage::Transfer);
    if (std::string failed = swap(); !failed.empty()) {
      return failed;
    }
    run_to_end();
    return outcome(true, "nothing was copied or erased: the staged files stay in \\QVBACKUP.");
  }

  // A: renamed away and a link into C:\DOCS put under its name.
  std::string link_into_docs() const {
    fs::rename(a_root(), a_root().string() + ".old");
    fs::create_directory_symlink(docs(), a_root());
    return {};
  }
};

constexpr std::string_view kRefusedAtStart =
    " The target drive A: is the drive being backed up, lies inside it or holds it:";

TEST_F(TargetSwap, ADirectoryOfTheSourceBoundAsTheTargetIsRefusedAtStart) {
  const std::string report = test::in_private_mounts([&]() -> std::string {
    if (std::string failed = test::bind_mount(docs(), a_root()); !failed.empty()) {
      return failed;
    }
    start("cy");
    run_to_end();
    std::string wrong = outcome(false, kRefusedAtStart);
    ::umount2(a_root().c_str(), MNT_DETACH);
    return wrong;
  });
  EXPECT_EQ(report, "");
}

TEST_F(TargetSwap, ALinkIntoTheSourceSwappedInAtTheReadyScreenIsRefused) {
  for (const std::string keys : {"cy", "by"}) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(swap_at_ready_screen([&] { return link_into_docs(); }, keys), "");
    fs::remove(a_root());
    fs::rename(a_root().string() + ".old", a_root());
    fs::remove(staging() / "PLAN.TXT");
    stage_ = Stage::Startup;
    backend_.seen.clear();
    write_handoff({124, 6, 1, 0, 0, "A"});
  }
}

TEST_F(TargetSwap, AMountOfTheSourceSwappedInAtTheReadyScreenIsRefused) {
  const std::string report = test::in_private_mounts([&]() -> std::string {
    std::string wrong =
        swap_at_ready_screen([&] { return test::bind_mount(docs(), a_root()); }, "cy");
    ::umount2(a_root().c_str(), MNT_DETACH);
    return wrong;
  });
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace qvb::worker::run_testing
