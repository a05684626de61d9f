/*
 * Checks the updater's installation against a fake release site. The fixture puts an "old" bundle
 * in apps and publishes an archive with a "new" one; apply_update_once fetches the manifest and
 * archive into a private download folder, checks the digest, unpacks with tar, stages a copy
 * beside the bundle, exchanges it with the bundle's path and moves the old build aside, and finish
 * removes it. apply_and_restart adds the exec and the roll-back. Most tests force a step to fail
 * through the options' rename, exchange, tar or limits and then check that the running bundle, the
 * apps folder and the temporary folder are as before. Clean-up of leftovers, the install lock and
 * run_trusted_tool are checked too.
 */
#include "updater/installation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <memory>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/process_journal.h"
#include "updater/file_tree.h"
#include "updater_test_support.h"

namespace tarnwick::updater {
namespace {

using namespace test_support;
using Path = std::filesystem::path;
using tarnwick::test_support::Fifo;
using tarnwick::test_support::process_is_gone;
using tarnwick::test_support::with_growing_time_limit;

constexpr pid_t kPid = 777;
// What apps holds after any attempt that left nothing behind: the lock file stays with the bundle.
const std::vector<std::string> kCleanBeside = {".tarnwick-install.lock", "Tarnwick.app"};

// Remembers where the archive went and how that folder looked while it was there.
class WatchingTransport final : public UpdateTransport {
 public:
  explicit WatchingTransport(std::unique_ptr<UpdateTransport> inner) : inner_(std::move(inner)) {}
  std::expected<std::string, TransportError> fetch_manifest() override {
    return inner_->fetch_manifest();
  }
  std::expected<void, TransportError> download_asset(std::string_view asset,
                                                     const Path& destination) override {
    // The folder is looked at before the download writes into it, so the mode recorded is the one
    // the folder was made with.
    struct stat folder {};
    ::lstat(destination.parent_path().c_str(), &folder);
    seen_destination = destination;
    seen_mode = folder.st_mode & 07777;
    return inner_->download_asset(asset, destination);
  }
  // Static because each attempt builds its own transport through make_transport, and the test
  // reads these after that transport is gone.
  static inline Path seen_destination;
  static inline mode_t seen_mode = 0;

 private:
  std::unique_ptr<UpdateTransport> inner_;
};

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test relies on seams that only such a build has, so it is skipped rather than failed
    // elsewhere.
    if (!kSeamsBuilt) GTEST_SKIP() << "needs a build with TARNWICK_TEST_SEAMS";
    ASSERT_TRUE(site_.ready());
    std::filesystem::create_directories(apps());
    std::filesystem::create_directories(tmp());
    bundle_ = make_bundle(apps(), "Tarnwick.app", "old", "old program");
    publish_release({{"Tarnwick.app", "new"}});
    // A process-wide flag that OneInstallationAtATime sets by hand; cleared so no test starts with
    // it.
    apply_in_flight = false;
  }

  Path apps() const { return dir_.path() / "apps"; }
  Path tmp() const { return dir_.path() / "tmp"; }

  // Publishes an archive holding bundles (name, label) and the manifest naming it.
  std::string publish_release(const std::vector<std::pair<std::string, std::string>>& bundles) {
    // Rebuilt from nothing on each call, so a release never keeps bundles of an earlier one.
    const Path source = dir_.path() / "release";
    std::filesystem::remove_all(source);
    std::filesystem::create_directories(source);
    // Other entries beside the bundle do not count.
    write_file(source / "README.txt", "notes");
    for (const auto& [name, label] : bundles) make_bundle(source, name, label, "new program");
    return publish_archive(pack(source, dir_.path() / "release.tar.gz"));
  }
  std::string publish_archive(const std::string& archive) {
    site_.put(kAsset, archive);
    site_.put_manifest(manifest_for(kAsset, archive));
    return archive;
  }

  InstallOptions options() const {
    InstallOptions out;
    // The executable inside the bundle is how the installation finds the bundle to replace.
    out.executable = bundle_ / "bin" / "tarnwick";
    out.temp_dir = tmp();
    out.pid = kPid;
    out.make_transport = [] {
      return std::make_unique<WatchingTransport>(std::make_unique<ReleaseSiteTransport>(
          std::string(kReleaseOrigin), std::string(kUserAgentPrefix) + kRunningCommit,
          ReleaseSiteLimits{}));
    };
    // The system's own rename and exchange, which tests wrap or replace to make one step fail.
    out.rename = InstallOptions::system().rename;
    out.exchange = InstallOptions::system().exchange;
    return out;
  }

  // A release whose bundle `arrange` adds to after it is made.
  void publish_bundle(const std::function<void(const Path& bundle)>& arrange) {
    const Path source = dir_.path() / "release";
    std::filesystem::remove_all(source);
    std::filesystem::create_directories(source);
    arrange(make_bundle(source, "Tarnwick.app", "new", "new program"));
    publish_archive(pack(source, dir_.path() / "release.tar.gz"));
  }

  // A script outside the bundle that a hostile link points at.
  Path outside() const { return dir_.path() / "outside"; }

  // The archive made by `arrange` is refused as one that cannot be opened, with nothing left of
  // the attempt and nothing outside touched. The unpacked size is limited to 1 MiB.
  void expect_refused(const char* name, const std::function<void(const Path& bundle)>& arrange) {
    SCOPED_TRACE(name);
    write_file(outside(), "#!/bin/sh\necho outside\n");
    publish_bundle(arrange);
    auto opts = options();
    // 1 << 20 is 1,048,576 bytes; the "more bytes than the limit" case writes 2 << 20, twice that.
    opts.max_unpacked_bytes = 1 << 20;
    auto installed = apply_update_once(opts);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, message::kOpenArchive);
    expect_untouched(name);
    EXPECT_EQ(read_file(outside()), "#!/bin/sh\necho outside\n");
  }

  // A stand-in for tar that starts a grandchild, reports "<its pid> <the grandchild's pid>" on
  // the FIFO and waits for ever.
  Path hanging_tar() {
    const Path tar = dir_.path() / "hanging-tar";
    // $$ is the script's pid and $! the background sleep's, so the test learns both; wait keeps
    // the script alive as long as the sleep, 600 seconds.
    write_file(tar,
               "#!/bin/sh\nsleep 600 &\necho \"$$ $!\" > \"$FAKE_TAR_FIFO\"\nwait\n");
    ::chmod(tar.c_str(), 0755);
    return tar;
  }

  // The running build is where it was and nothing of the attempt is left.
  void expect_untouched(const std::string& context,
                        const std::vector<std::string>& beside = kCleanBeside) {
    EXPECT_EQ(label_of(bundle_), "old\n") << context;
    EXPECT_EQ(read_file(bundle_ / "bin" / "tarnwick"), "old program") << context;
    EXPECT_EQ(names_in(apps()), beside) << context;
    // The download folder in tmp is expected gone after every attempt.
    EXPECT_TRUE(names_in(tmp()).empty()) << context;
  }

  TempDir dir_;
  FakeReleaseSite site_;
  Path bundle_;
};

TEST_F(InstallationTest, SwapsInTheNewBundleFromAPrivateDownloadFolder) {
  // The digest may be written in capitals.
  auto manifest = manifest_for(kAsset, read_file(site_.site() / kAsset));
  // Lower-case hex turned to capitals, which the installation must still accept.
  std::string upper = manifest["sha256"].get<std::string>();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  manifest["sha256"] = upper;
  site_.put_manifest(manifest);

  auto installed = apply_update_once(options());
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(installed->bundle(), bundle_);
  EXPECT_EQ(installed->executable(), bundle_ / "bin" / "tarnwick");
  EXPECT_EQ(label_of(bundle_), "new\n");
  EXPECT_EQ(read_file(bundle_ / "bin" / "tarnwick"), "new program");
  EXPECT_EQ(label_of(installed->previous()), "old\n");
  // The old build is moved aside under a name holding kPid.
  EXPECT_EQ(installed->previous(), apps() / ".tarnwick-previous-777.app");
  EXPECT_TRUE(names_in(tmp()).empty()) << "the download folder is removed once staged";

  const Path folder = WatchingTransport::seen_destination.parent_path();
  EXPECT_EQ(folder.parent_path(), tmp());
  EXPECT_TRUE(folder.filename().string().starts_with(".tarnwick-update-download-777-"));
  // The download folder is readable only by its owner, and sits in tmp under a name that starts
  // with the pid.
  EXPECT_EQ(WatchingTransport::seen_mode, 0700u);
  EXPECT_EQ(WatchingTransport::seen_destination.filename(), kAsset);

  installed->finish();
  // finish removes the moved-aside build, leaving only the lock and the bundle.
  EXPECT_EQ(names_in(apps()), kCleanBeside);
}

TEST_F(InstallationTest, EveryFailingStepLeavesTheRunningBundleAndNoLeftovers) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string_view message;
  };
  const auto garbage = std::string("not an archive at all");
  // Each case breaks one step, from fetching the manifest to finding the single bundle in the
  // archive, and names the message the failure must carry.
  const std::vector<Case> cases = {
      {"manifest missing",
       [&] {
         site_.set_faults({{"latest.json", {{"kind", "status"}, {"status", 404}}}});
       },
       message::kManifest},
      {"manifest invalid", [&] { site_.put("latest.json", "{\"commit\":\"x\"}"); },
       message::kManifest},
      {"archive missing",
       [&] {
         site_.set_faults({{kAsset, {{"kind", "status"}, {"status", 404}}}});
       },
       message::kDownload},
      {"download cut short",
       [&] {
         site_.set_faults({{kAsset, {{"kind", "cut"}}}});
       },
       message::kDownload},
      {"digest mismatch",
       [&] {
         auto manifest = manifest_for(kAsset, "something else");
         site_.put_manifest(manifest);
       },
       message::kIntegrity},
      {"not an archive", [&] { publish_archive(garbage); }, message::kOpenArchive},
      {"no bundle", [&] { publish_release({}); }, message::kNotOneApp},
      {"two bundles",
       [&] {
         publish_release({{"A.app", "a"}, {"B.app", "b"}});
       },
       message::kNotOneApp},
      {"bundle is a link",
       [&] {
         const Path source = dir_.path() / "release";
         std::filesystem::remove_all(source);
         std::filesystem::create_directories(source);
         // The archive's only entry with the bundle's name is a link to the installed bundle, not
         // a folder, and it does not count as a bundle.
         std::filesystem::create_directory_symlink(apps() / "Tarnwick.app",
                                                   source / "Tarnwick.app");
         publish_archive(pack(source, dir_.path() / "release.tar.gz"));
       },
       message::kNotOneApp},
  };
  for (const auto& c : cases) {
    // Clears the previous case's faults and publishes a good release, so each case breaks only its
    // own step.
    site_.set_faults(nlohmann::json::object());
    publish_release({{"Tarnwick.app", "new"}});
    c.arrange();
    auto installed = apply_update_once(options());
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().message, c.message) << c.name;
    expect_untouched(c.name);
  }
}

TEST_F(InstallationTest, TheBundlesPathHoldsAWholeBundleThroughoutTheSwap) {
  auto opts = options();
  std::vector<std::pair<Path, Path>> renames;
  std::vector<std::pair<Path, Path>> exchanges;
  const auto real_exchange = opts.exchange;
  opts.rename = [&](const Path& from, const Path& to) {
    renames.emplace_back(from, to);
    // Checked inside each rename: by the first one the bundle's path already holds the new build,
    // so it is never missing or half-built.
    EXPECT_EQ(label_of(bundle_), "new\n") << "the new build is in place before any rename";
    return ::rename(from.c_str(), to.c_str()) == 0;
  };
  opts.exchange = [&](const Path& one, const Path& other) {
    exchanges.emplace_back(one, other);
    return real_exchange(one, other);
  };
  auto installed = apply_update_once(opts);
  ASSERT_TRUE(installed) << installed.error().message;
  const Path staged = apps() / ".tarnwick-update-777.app";
  // One exchange, staged copy with the bundle's path; afterwards the staged name holds the old
  // build, which the one rename moves aside.
  EXPECT_EQ(exchanges, (std::vector<std::pair<Path, Path>>{{staged, bundle_}}));
  EXPECT_EQ(renames, (std::vector<std::pair<Path, Path>>{{staged, installed->previous()}}));
  EXPECT_EQ(label_of(installed->previous()), "old\n");
  installed->finish();
}

TEST_F(InstallationTest, ARefusedExchangeOrRenameRestoresTheRunningBundle) {
  for (const bool refuse_exchange : {true, false}) {
    auto opts = options();
    const auto real_exchange = opts.exchange;
    // errno is set as the real call would set it, since the failure message may use it.
    opts.exchange = [=](const Path& one, const Path& other) {
      if (refuse_exchange) {
        errno = EINVAL;
        return false;
      }
      return real_exchange(one, other);
    };
    opts.rename = [=](const Path& from, const Path& to) {
      if (!refuse_exchange) {
        errno = EBUSY;
        return false;
      }
      return ::rename(from.c_str(), to.c_str()) == 0;
    };
    auto installed = apply_update_once(opts);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message,
              refuse_exchange ? message::kReplace : message::kMoveIntoPlace);
    expect_untouched(refuse_exchange ? "exchange refused" : "rename refused");
  }
}

// A step of the swap fails and so does its undo, in a process of its own (no update runs in that
// process afterwards). The running build is renamed out of every clean-up's way, or failing that
// locked while the process lives; the failure says where it is, the log says what became of it,
// and the process's next attempt is refused and touches nothing. Neither another installation
// beside it while the process lives nor the next instance's after it ended removes a kept build.
TEST_F(InstallationTest, ASwapWhoseUndoFailsKeepsTheRunningBuildWhereNoCleanUpRemovesIt) {
  // kNothing refuses no rename, kMoveAside refuses only the rename to a .tarnwick-previous- name,
  // kEveryRename refuses all of them.
  enum class Refused { kNothing, kMoveAside, kEveryRename };
  struct Case {
    const char* name;
    Refused refused;
    // Another open file holds the lock on the staged folder when the undo fails.
    bool staged_locked_elsewhere;
    // A build an earlier double failure kept.
    bool earlier_kept;
    Path left_at;
    std::string logged;
    // Kept by its name, so that it outlives the process.
    bool renamed;
  };
  const std::string undone = "an update could not be undone; ";
  const Path staged = apps() / ".tarnwick-update-777.app";
  // Where a build is kept when the undo fails, named with this pid; an existing one pushes the
  // next keep to a -2 suffix.
  const Path kept = apps() / "Tarnwick-kept-777.app";
  const std::vector<Case> cases = {
      {"moving aside and exchanging back refused", Refused::kMoveAside, false, false, kept,
       undone + "the running Tarnwick build was left at " + kept.string(), true},
      {"the exec and the roll-back refused", Refused::kNothing, false, false, kept,
       undone + "the running Tarnwick build was left at " + kept.string(), true},
      {"a kept build of an earlier run beside it", Refused::kNothing, false, true,
       apps() / "Tarnwick-kept-777-2.app",
       undone + "the running Tarnwick build was left at " +
           (apps() / "Tarnwick-kept-777-2.app").string(),
       true},
      {"renaming it refused too", Refused::kEveryRename, false, false, staged,
       undone + "the running Tarnwick build was left at " + staged.string() +
           "; it could not be renamed",
       false},
      {"renaming and locking it refused too", Refused::kEveryRename, true, false, staged,
       undone + "the running Tarnwick build is at " + staged.string() +
           ", but it could be neither renamed nor locked",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(apps());
    std::filesystem::create_directories(apps());
    bundle_ = make_bundle(apps(), "Tarnwick.app", "old", "old program");
    if (c.earlier_kept) make_bundle(apps(), "Tarnwick-kept-777.app", "earlier", "earlier program");

    auto opts = options();
    const auto real_exchange = opts.exchange;
    const auto real_rename = opts.rename;
    // Shared because the lambdas hold copies and the count must survive each copy.
    auto exchanges = std::make_shared<int>(0);
    auto elsewhere = std::make_shared<base::UniqueFd>();
    // Only the first exchange, the swap itself, succeeds.
    opts.exchange = [=, locked = c.staged_locked_elsewhere](const Path& one, const Path& other) {
      // The second exchange is the undo. With staged_locked_elsewhere a separate open file takes
      // the lock on the staged folder first, so the installation cannot lock it either.
      if (++*exchanges > 1) {
        if (locked) {
          *elsewhere = base::UniqueFd(::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
          ::flock(elsewhere->get(), LOCK_EX | LOCK_NB);
        }
        errno = EIO;
        return false;
      }
      return real_exchange(one, other);
    };
    opts.rename = [=, refused = c.refused](const Path& from, const Path& to) {
      // The move aside is told apart from other renames by its target's name.
      const bool moving_aside = to.filename().string().starts_with(".tarnwick-previous-");
      if (refused == Refused::kEveryRename || (refused == Refused::kMoveAside && moving_aside)) {
        errno = EBUSY;
        return false;
      }
      return real_rename(from, to);
    };

    int report[2];
    int hold[2];
    // report carries the child's findings as one JSON line; hold keeps the child alive until the
    // parent closes its write end, which makes the child's read return. O_CLOEXEC keeps both from
    // reaching anything exec'd.
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    // Forked because a failed undo leaves this process refusing further updates, which must not
    // carry into the rest of the test run.
    const pid_t process = ::fork();
    ASSERT_GE(process, 0);
    if (process == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      std::vector<std::string> logged;
      base::log::set_sink([&](std::string_view line) { logged.emplace_back(line); });
      // The exec always fails, so in the kNothing case the roll-back runs and its exchange is
      // refused.
      const UpdateFailure failure = apply_and_restart(opts, [](const Path&) { return ENOEXEC; });
      base::log::set_sink({});
      // The process tries again.
      const auto apps_before = names_in(apps());
      (void)site_.requests_so_far();
      // The retry uses the real rename and exchange, so only the earlier failure can make it
      // refuse.
      const UpdateFailure retry = apply_and_restart(options(), [](const Path&) { return ENOEXEC; });
      const bool touched = names_in(apps()) != apps_before || !names_in(tmp()).empty() ||
                           !site_.requests_so_far().empty() || apply_in_flight;
      const nlohmann::json seen = {{"message", std::string(failure.message)},
                                   {"leftAt", failure.running_build_left_at.string()},
                                   {"text", failure.text()},
                                   {"logged", logged},
                                   {"retryMessage", std::string(retry.message)},
                                   {"retryText", retry.text()},
                                   {"retryTouched", touched}};
      (void)base::write_all(report[1], seen.dump() + "\n");
      // Alive, with its locks, until the test has looked.
      char ignored;
      (void)::read(hold[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    // Owns the write end of hold; resetting it below lets the child exit.
    base::UniqueFd release(hold[1]);
    LineReader from_process{base::UniqueFd(report[0])};
    const auto line = from_process.next();
    ASSERT_TRUE(line) << "the process never reported";
    const auto seen = nlohmann::json::parse(*line);
    const auto text_of = [&](const char* key) { return seen[key].get<std::string>(); };

    EXPECT_EQ(text_of("message"), message::kMoveIntoPlace);
    EXPECT_EQ(text_of("leftAt"), c.left_at.string());
    EXPECT_EQ(text_of("text"), std::string(message::kMoveIntoPlace) +
                                   " The running Tarnwick build was left at " + c.left_at.string() +
                                   ".");
    // One log line per double failure.
    ASSERT_EQ(seen["logged"].size(), 1u);
    const std::string logged = seen["logged"][0].get<std::string>();
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    // The log says where the build was left in every case except the one where it could be neither
    // renamed nor locked.
    EXPECT_EQ(logged.find("left at") != std::string::npos, !c.staged_locked_elsewhere) << logged;
    EXPECT_EQ(label_of(c.left_at), "old\n") << "the running build is where it was left";
    EXPECT_EQ(read_file(c.left_at / "bin" / "tarnwick"), "old program");
    // Whatever failed, the bundle's path still holds the new build from the first exchange.
    EXPECT_EQ(label_of(bundle_), "new\n") << "the bundle's path still holds a whole bundle";
    if (c.earlier_kept) EXPECT_EQ(label_of(kept), "earlier\n");
    EXPECT_EQ(text_of("retryMessage"), message::kEarlierUndoFailed);
    EXPECT_EQ(text_of("retryText"), std::string(message::kEarlierUndoFailed) +
                                        " The running Tarnwick build was left at " +
                                        c.left_at.string() + ".");
    EXPECT_FALSE(seen["retryTouched"].get<bool>())
        << "a later attempt in that process touches nothing";

    // Another process installs beside the bundle while that one lives.
    auto other = options();
    other.pid = kPid + 1;
    // An installation under another pid runs while the child still lives; a failure of its own is
    // acceptable, but it must not remove the kept build.
    if (auto installed = apply_update_once(other)) installed->finish();
    EXPECT_EQ(label_of(c.left_at), "old\n");
    EXPECT_EQ(read_file(c.left_at / "bin" / "tarnwick"), "old program");

    release = base::UniqueFd();
    int status = 0;
    ASSERT_EQ(::waitpid(process, &status, 0), process);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Only builds kept under a Tarnwick-kept name are expected to outlive the process, so the
    // other cases end here.
    if (!c.renamed) continue;
    // The next instance, once that process has ended.
    if (auto installed = apply_update_once(options())) installed->finish();
    EXPECT_EQ(label_of(c.left_at), "old\n");
    EXPECT_EQ(read_file(c.left_at / "bin" / "tarnwick"), "old program");
  }
}

TEST_F(InstallationTest, HostileArchivesAreRefusedAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(const Path& bundle)> arrange;
  };
  const std::vector<Case> cases = {
      {"a link leaving the bundle",
       [&](const Path& bundle) {
         // From bin, ../../ climbs past the bundle's root.
         std::filesystem::create_symlink("../../outside", bundle / "bin" / "tarnwick-headless");
       }},
      {"a link leaving the bundle through another link",
       [&](const Path& bundle) {
         std::filesystem::create_directories(bundle / "lib" / "deep");
         std::filesystem::create_symlink("..", bundle / "lib" / "deep" / "up");
         // Read by name alone, deep/up/../../outside stays in lib, but up points at lib, so
         // following it leads lib, then the bundle, then the folder above it.
         std::filesystem::create_symlink("deep/up/../../outside", bundle / "lib" / "escape");
       }},
      {"an absolute link",
       [&](const Path& bundle) {
         std::filesystem::create_symlink(outside(), bundle / "bin" / "tarnwick-headless");
       }},
      {"a hard link",
       [&](const Path& bundle) {
         // Two names for one file.
         std::filesystem::create_hard_link(bundle / "bin" / "tarnwick",
                                           bundle / "bin" / "tarnwick-headless");
       }},
      {"a FIFO",
       [&](const Path& bundle) { ASSERT_EQ(::mkfifo((bundle / "pipe").c_str(), 0644), 0); }},
      {"more bytes than the limit",
       [&](const Path& bundle) { write_file(bundle / "blob", std::string(2 << 20, '\0')); }},
  };
  for (const auto& c : cases) expect_refused(c.name, c.arrange);
}

TEST_F(InstallationTest, AnArchiveWithADeviceFileIsRefused) {
  // mknod of a character device needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "making the device file to pack needs root";
  expect_refused("a device file", [](const Path& bundle) {
    ASSERT_EQ(::mknod((bundle / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  });
}

TEST_F(InstallationTest, InstallsWithNormalModesAndKeepsLinksThatStayInside) {
  publish_bundle([](const Path& bundle) {
    ::chmod((bundle / "bin" / "tarnwick").c_str(), 04777);
    ::chmod((bundle / "label").c_str(), 02666);
    std::filesystem::create_directories(bundle / "share");
    ::chmod((bundle / "share").c_str(), 01777);
    // Links that resolve inside the bundle are kept with their targets as written.
    std::filesystem::create_symlink("tarnwick", bundle / "bin" / "tarnwick-headless");
    std::filesystem::create_symlink("../label", bundle / "share" / "label");
  });
  auto installed = apply_update_once(options());
  ASSERT_TRUE(installed) << installed.error().message;
  const auto mode = [](const Path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode(bundle_), 0755u);
  EXPECT_EQ(mode(bundle_ / "bin"), 0755u);
  EXPECT_EQ(mode(bundle_ / "bin" / "tarnwick"), 0755u);
  // 02666 comes out as 0644.
  EXPECT_EQ(mode(bundle_ / "label"), 0644u);
  EXPECT_EQ(mode(bundle_ / "share"), 0755u);
  EXPECT_EQ(std::filesystem::read_symlink(bundle_ / "bin" / "tarnwick-headless"), "tarnwick");
  EXPECT_EQ(read_file(bundle_ / "share" / "label"), "new\n");
  installed->finish();
}

TEST_F(InstallationTest, UnpackingPastItsTimeLimitIsRefusedAndLeavesNoProcess) {
  ScopedEnv env;
  Fifo reports(dir_.path() / "tar.fifo");
  env.set("FAKE_TAR_FIFO", reports.path().string());
  auto opts = options();
  opts.tar = hanging_tar().string();
  // The lambda returns false only when tar never reported its pids within the limit, leaving
  // nothing to check; otherwise it returns true.
  with_growing_time_limit(std::chrono::milliseconds(250), [&](std::chrono::milliseconds limit) {
    opts.unpack_time_limit = limit;
    auto installed = apply_update_once(opts);
    EXPECT_FALSE(installed);
    // An unexpected success was already recorded by EXPECT_FALSE; there is no tar to look for.
    if (installed) return true;
    EXPECT_EQ(installed.error().message, message::kOpenArchive);
    expect_untouched("unpacking too slow");
    // No waiting here: tar reports before it waits, so once the unpacking has been cut off the
    // line is either there or tar never started.
    auto reported = reports.read_line(std::chrono::milliseconds(0));
    if (!reported) return false;
    pid_t tar = 0;
    pid_t grandchild = 0;
    std::istringstream(*reported) >> tar >> grandchild;
    // Both tar and the sleep it started are gone, not only tar.
    EXPECT_TRUE(process_is_gone(tar));
    EXPECT_TRUE(process_is_gone(grandchild));
    return true;
  });
}

// Whether the process journal at `path` records the group `group`, waiting for the journal's
// changes (it is replaced by a rename) up to the deadline.
bool journal_records(const Path& path, pid_t group) {
  // Watches the folder for renames into it, since the journal is replaced by a rename rather than
  // rewritten in place.
  base::UniqueFd changes(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!changes.valid() ||
      ::inotify_add_watch(changes.get(), path.parent_path().c_str(), IN_MOVED_TO) < 0) {
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + kEventDeadline;
  for (;;) {
    std::error_code missing;
    if (std::filesystem::exists(path, missing)) {
      // Parsed without exceptions, so an unreadable journal gives a value that is not an object
      // and the loop waits for the next change.
      const auto journal = nlohmann::json::parse(read_file(path), nullptr, false);
      if (journal.is_object() && journal.contains("groups")) {
        for (const auto& recorded : journal["groups"]) {
          if (recorded.value("group", 0) == group) return true;
        }
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{changes.get(), POLLIN, 0};
    // The inotify fd is non-blocking, so the loop drains every queued event and the next poll
    // waits for a new one.
    if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
      char drained[4096];
      while (::read(changes.get(), drained, sizeof drained) > 0) {
      }
    }
  }
}

// The application killed while tar runs: its parent-death signal ends tar, the next start's
// journal ends what tar started, and the next start removes the download folder.
TEST_F(InstallationTest, AKillDuringUnpackingLeavesNothingAfterTheNextStart) {
  ScopedEnv env;
  Fifo reports(dir_.path() / "tar.fifo");
  env.set("FAKE_TAR_FIFO", reports.path().string());
  const Path journal = dir_.path() / "running-children.json";
  auto opts = options();
  opts.tar = hanging_tar().string();

  const pid_t installer = ::fork();
  ASSERT_GE(installer, 0);
  if (installer == 0) {
    // The child records its process groups in this journal, as the application does.
    base::process_journal::install(journal);
    (void)apply_update_once(opts);
    ::_exit(1);
  }
  auto reported = reports.read_line(kEventDeadline);
  ASSERT_TRUE(reported) << "tar never started";
  pid_t tar = 0;
  pid_t grandchild = 0;
  // The pid tar reported is the group looked for in the journal.
  std::istringstream(*reported) >> tar >> grandchild;
  // The group is journalled just after it starts; a kill before that is beyond any next start.
  ASSERT_TRUE(journal_records(journal, tar));
  ASSERT_EQ(::kill(installer, SIGKILL), 0);
  ASSERT_EQ(::waitpid(installer, nullptr, 0), installer);
  // The parent-death signal ended tar; the sleep it started is still alive at this point.
  EXPECT_TRUE(process_is_gone(tar)) << "tar outlived the application";
  // The killed process had no chance to remove its download folder.
  ASSERT_EQ(names_in(tmp()).size(), 1u) << "the download folder is still there";

  // The next start.
  base::process_journal::kill_recorded_groups(journal);
  remove_stale_downloads(tmp());
  EXPECT_TRUE(process_is_gone(grandchild));
  EXPECT_TRUE(names_in(tmp()).empty());
  EXPECT_EQ(label_of(bundle_), "old\n");
  EXPECT_EQ(names_in(apps()), kCleanBeside);
}

TEST_F(InstallationTest, AFailedExecRollsBackAndClearsTheFlag) {
  std::vector<Path> executed;
  const UpdateFailure failure = apply_and_restart(options(), [&](const Path& exe) {
    executed.push_back(exe);
    // The exec is called after the swap, with the new build in the bundle's path.
    EXPECT_EQ(label_of(bundle_), "new\n") << "the exec runs the new build";
    return ENOEXEC;
  });
  // A failed exec rolls back and reports the same message as a failed move into place.
  EXPECT_EQ(failure.message, message::kMoveIntoPlace);
  EXPECT_EQ(executed, std::vector<Path>{bundle_ / "bin" / "tarnwick"});
  EXPECT_FALSE(apply_in_flight);
  expect_untouched("exec failed");

  // The install lock went with the installation.
  base::UniqueFd lock(::open((apps() / ".tarnwick-install.lock").c_str(), O_RDONLY | O_CLOEXEC));
  // flock on a fresh open of the lock file succeeds only if the installation no longer holds it.
  EXPECT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(InstallationTest, OneInstallationAtATime) {
  // Something of an earlier attempt that must stay while the other installation runs.
  std::filesystem::create_directory(apps() / ".tarnwick-previous-1.app");
  const std::vector<std::string> beside = {".tarnwick-install.lock", ".tarnwick-previous-1.app",
                                           "Tarnwick.app"};
  auto never = [](const Path&) {
    ADD_FAILURE() << "nothing may be executed";
    return ENOEXEC;
  };

  // Set by hand to stand for an installation already running in this process.
  apply_in_flight = true;
  EXPECT_EQ(apply_and_restart(options(), never).message, message::kAlreadyApplying);
  // The refusing call leaves the flag alone, as it belongs to the installation that set it.
  EXPECT_TRUE(apply_in_flight) << "the flag stays with the installation that set it";
  apply_in_flight = false;

  // Another process holds the lock beside the bundle (its own open file, as another process's).
  base::UniqueFd other(
      ::open((apps() / ".tarnwick-install.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  // flock locks belong to an open file, so this second open conflicts with the installation's as
  // another process's would.
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(apply_and_restart(options(), never).message, message::kAlreadyApplying);
  EXPECT_FALSE(apply_in_flight);
  EXPECT_TRUE(site_.requests_so_far().empty());
  // The leftover .tarnwick-previous-1.app survives because nothing is cleaned up without the lock.
  expect_untouched("lock held elsewhere", beside);
}

TEST_F(InstallationTest, RefusesBeforeAnyWorkOutsideABundle) {
  std::filesystem::create_directory(apps() / ".tarnwick-previous-1.app");
  auto opts = options();
  // An executable not inside a .app bundle is refused before any request or clean-up.
  opts.executable = apps() / "tarnwick";
  EXPECT_EQ(apply_update_once(opts).error().message, message::kNotInBundle);
  opts.executable = std::nullopt;
  EXPECT_EQ(apply_update_once(opts).error().message, message::kCannotLocate);
  EXPECT_TRUE(site_.requests_so_far().empty());
  EXPECT_TRUE(std::filesystem::exists(apps() / ".tarnwick-previous-1.app"));

  opts = options();
  opts.temp_dir = dir_.path() / "no-such-folder";
  // A temporary folder that does not exist is refused with its own message.
  EXPECT_EQ(apply_update_once(opts).error().message, message::kDownloadFolder);
}

TEST_F(InstallationTest, CleanUpRemovesOnlyTheUsersOwnLeftoversAndFollowsNoLink) {
  const bool root = ::geteuid() == 0;
  const Path victim = dir_.path() / "victim";
  std::filesystem::create_directories(victim);
  write_file(victim / "precious", "keep");

  // Beside the bundle.
  std::filesystem::create_directories(apps() / ".tarnwick-update-999.app" / "bin");
  std::filesystem::create_directories(apps() / ".tarnwick-previous-anything");
  std::filesystem::create_directories(apps() / ".tarnwick-update-probe-5");
  std::filesystem::create_directory_symlink(victim, apps() / ".tarnwick-previous-link");
  write_file(apps() / "keep.txt", "mine");
  // In the temporary folder.
  std::filesystem::create_directories(tmp() / ".tarnwick-update-download-1-abcdef" / "mount");
  std::filesystem::create_directory_symlink(victim, tmp() / ".tarnwick-update-download-link");
  std::filesystem::create_directories(tmp() / ".tarnwick-update-download-busy");
  base::UniqueFd busy(::open((tmp() / ".tarnwick-update-download-busy").c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A download folder locked by another installation counts as in use and is kept.
  ASSERT_EQ(::flock(busy.get(), LOCK_EX | LOCK_NB), 0) << "another installation is using it";
  write_file(tmp() / "unrelated", "x");
  // Owned by someone else: neither removed nor emptied.
  if (root) {
    std::filesystem::create_directories(apps() / ".tarnwick-update-foreign");
    write_file(apps() / ".tarnwick-update-foreign" / "theirs", "x");
    ASSERT_EQ(::chown((apps() / ".tarnwick-update-foreign").c_str(), 65534, 65534), 0);
    std::filesystem::create_directories(tmp() / ".tarnwick-update-download-mixed");
    write_file(tmp() / ".tarnwick-update-download-mixed" / "theirs", "x");
    write_file(tmp() / ".tarnwick-update-download-mixed" / "mine", "x");
    // In the mixed folder only this user's file goes, and the folder stays because it is not
    // empty.
    ASSERT_EQ(::chown((tmp() / ".tarnwick-update-download-mixed" / "theirs").c_str(), 65534, 65534),
              0);
  }

  // The manifest is refused, and clean-up still runs before that step.
  site_.set_faults({{"latest.json", {{"kind", "status"}, {"status", 404}}}});
  ASSERT_EQ(apply_update_once(options()).error().message, message::kManifest);

  std::vector<std::string> beside = {".tarnwick-install.lock", "Tarnwick.app", "keep.txt"};
  std::vector<std::string> temp = {".tarnwick-update-download-busy", "unrelated"};
  if (root) {
    // Inserted where they sort among the other names.
    beside.insert(beside.begin() + 1, ".tarnwick-update-foreign");
    temp.insert(temp.begin() + 1, ".tarnwick-update-download-mixed");
  }
  EXPECT_EQ(names_in(apps()), beside);
  EXPECT_EQ(names_in(tmp()), temp);
  EXPECT_EQ(read_file(victim / "precious"), "keep");
  if (root) {
    EXPECT_EQ(names_in(apps() / ".tarnwick-update-foreign"), std::vector<std::string>{"theirs"});
    EXPECT_EQ(names_in(tmp() / ".tarnwick-update-download-mixed"),
              std::vector<std::string>{"theirs"});
  }
}

TEST_F(InstallationTest, LeftoversThatCannotBeRemovedStopTheSwapSafely) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs an entry owned by another user";
  // A staged copy or a moved-aside bundle of this process's name that holds someone else's file.
  for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string_view>>{
           {".tarnwick-update-777.app", message::kCopy},
           {".tarnwick-previous-777.app", message::kReplace}}) {
    const Path leftover = apps() / name;
    std::filesystem::create_directories(leftover);
    write_file(leftover / "theirs", "x");
    // A file of another user that this process cannot remove from its own leftover.
    ASSERT_EQ(::chown((leftover / "theirs").c_str(), 65534, 65534), 0);
    auto installed = apply_update_once(options());
    ASSERT_FALSE(installed) << name;
    // A staged copy that cannot be cleared stops the copy; a moved-aside name that cannot be
    // cleared stops the replace.
    EXPECT_EQ(installed.error().message, expected) << name;
    std::vector<std::string> beside = {".tarnwick-install.lock", name, "Tarnwick.app"};
    // Sorted, as the other expected listings are.
    std::sort(beside.begin(), beside.end());
    expect_untouched(name, beside);
    EXPECT_EQ(names_in(leftover), std::vector<std::string>{"theirs"}) << name;
    ::unlink((leftover / "theirs").c_str());
    ::rmdir(leftover.c_str());
  }
}

TEST_F(InstallationTest, TheNewProcessRemovesTheBundleItReplaced) {
  const Path previous = apps() / ".tarnwick-previous-777.app";
  const Path others = apps() / ".tarnwick-previous-778.app";
  std::filesystem::create_directories(previous / "bin");
  std::filesystem::create_directories(others);
  const Path exe = bundle_ / "bin" / "tarnwick";

  {
    // Another installation beside it will remove it itself.
    base::UniqueFd other(
        ::open((apps() / ".tarnwick-install.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    // While another open file holds the install lock, nothing is removed.
    remove_replaced_bundle_of(exe, kPid);
    EXPECT_TRUE(std::filesystem::exists(previous));
  }
  // With the lock free, this pid's moved-aside bundle goes and pid 778's stays.
  remove_replaced_bundle_of(exe, kPid);
  EXPECT_FALSE(std::filesystem::exists(previous));
  EXPECT_TRUE(std::filesystem::exists(others)) << "another process's is not this one's to remove";
}

TEST(TrustedTool, TrueOnlyForAStartedToolThatExitsWithZero) {
  TempDir dir;
  // True only when the tool starts and exits with 0: the folder is a directory.
  EXPECT_TRUE(run_trusted_tool("/usr/bin/test", {"-d", dir.path().string()}));
  // Exits non-zero because the folder is not a regular file.
  EXPECT_FALSE(run_trusted_tool("/usr/bin/test", {"-f", dir.path().string()}));
  EXPECT_FALSE(run_trusted_tool("/no/such/tool", {"-a", "b"}));
  EXPECT_FALSE(run_trusted_tool("test", {"-d", "/"})) << "only absolute paths";
  // One argument is below the accepted count of two to six.
  EXPECT_FALSE(run_trusted_tool("/usr/bin/test", {"-d"})) << "two to six arguments";
}

}  // namespace
}  // namespace tarnwick::updater
