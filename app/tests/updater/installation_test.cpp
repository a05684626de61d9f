#include "updater/installation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "updater/file_tree.h"
#include "updater_test_support.h"

namespace tarnwick::updater {
namespace {

using namespace test_support;
using Path = std::filesystem::path;

constexpr pid_t kPid = 777;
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
    struct stat folder {};
    ::lstat(destination.parent_path().c_str(), &folder);
    seen_destination = destination;
    seen_mode = folder.st_mode & 07777;
    return inner_->download_asset(asset, destination);
  }
  static inline Path seen_destination;
  static inline mode_t seen_mode = 0;

 private:
  std::unique_ptr<UpdateTransport> inner_;
};

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kSeamsBuilt) GTEST_SKIP() << "needs a build with TARNWICK_TEST_SEAMS";
    ASSERT_TRUE(site_.ready());
    std::filesystem::create_directories(apps());
    std::filesystem::create_directories(tmp());
    bundle_ = make_bundle(apps(), "Tarnwick.app", "old", "old program");
    publish_release({{"Tarnwick.app", "new"}});
    apply_in_flight = false;
  }

  Path apps() const { return dir_.path() / "apps"; }
  Path tmp() const { return dir_.path() / "tmp"; }

  // Publishes an archive holding bundles (name, label) and the manifest naming it.
  std::string publish_release(const std::vector<std::pair<std::string, std::string>>& bundles) {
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
    out.executable = bundle_ / "bin" / "tarnwick";
    out.temp_dir = tmp();
    out.pid = kPid;
    out.make_transport = [] {
      return std::make_unique<WatchingTransport>(std::make_unique<ReleaseSiteTransport>(
          std::string(kReleaseOrigin), std::string(kUserAgentPrefix) + kRunningCommit,
          ReleaseSiteLimits{}));
    };
    out.rename = [](const Path& from, const Path& to) {
      return ::rename(from.c_str(), to.c_str()) == 0;
    };
    return out;
  }

  // The running build is where it was and nothing of the attempt is left.
  void expect_untouched(const std::string& context,
                        const std::vector<std::string>& beside = kCleanBeside) {
    EXPECT_EQ(label_of(bundle_), "old\n") << context;
    EXPECT_EQ(read_file(bundle_ / "bin" / "tarnwick"), "old program") << context;
    EXPECT_EQ(names_in(apps()), beside) << context;
    EXPECT_TRUE(names_in(tmp()).empty()) << context;
  }

  TempDir dir_;
  FakeReleaseSite site_;
  Path bundle_;
};

TEST_F(InstallationTest, SwapsInTheNewBundleFromAPrivateDownloadFolder) {
  // The digest may be written in capitals.
  auto manifest = manifest_for(kAsset, read_file(site_.site() / kAsset));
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
  EXPECT_EQ(installed->previous(), apps() / ".tarnwick-previous-777.app");
  EXPECT_TRUE(names_in(tmp()).empty()) << "the download folder is removed once staged";

  const Path folder = WatchingTransport::seen_destination.parent_path();
  EXPECT_EQ(folder.parent_path(), tmp());
  EXPECT_TRUE(folder.filename().string().starts_with(".tarnwick-update-download-777-"));
  EXPECT_EQ(WatchingTransport::seen_mode, 0700u);
  EXPECT_EQ(WatchingTransport::seen_destination.filename(), kAsset);

  installed->finish();
  EXPECT_EQ(names_in(apps()), kCleanBeside);
}

TEST_F(InstallationTest, EveryFailingStepLeavesTheRunningBundleAndNoLeftovers) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string_view message;
  };
  const auto garbage = std::string("not an archive at all");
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
         std::filesystem::create_directory_symlink(apps() / "Tarnwick.app",
                                                   source / "Tarnwick.app");
         publish_archive(pack(source, dir_.path() / "release.tar.gz"));
       },
       message::kNotOneApp},
  };
  for (const auto& c : cases) {
    site_.set_faults(nlohmann::json::object());
    publish_release({{"Tarnwick.app", "new"}});
    c.arrange();
    auto installed = apply_update_once(options());
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().message, c.message) << c.name;
    expect_untouched(c.name);
  }
}

TEST_F(InstallationTest, ARefusedRenameRestoresTheRunningBundle) {
  for (int refused : {1, 2}) {
    auto opts = options();
    auto calls = std::make_shared<int>(0);
    opts.rename = [calls, refused](const Path& from, const Path& to) {
      if (++*calls == refused) {
        errno = EBUSY;
        return false;
      }
      return ::rename(from.c_str(), to.c_str()) == 0;
    };
    auto installed = apply_update_once(opts);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message,
              refused == 1 ? message::kReplace : message::kMoveIntoPlace);
    expect_untouched("rename " + std::to_string(refused) + " refused");
  }
}

TEST_F(InstallationTest, AFailedExecRollsBackAndClearsTheFlag) {
  std::vector<Path> executed;
  const UpdateFailure failure = apply_and_restart(options(), [&](const Path& exe) {
    executed.push_back(exe);
    EXPECT_EQ(label_of(bundle_), "new\n") << "the exec runs the new build";
    return ENOEXEC;
  });
  EXPECT_EQ(failure.message, message::kMoveIntoPlace);
  EXPECT_EQ(executed, std::vector<Path>{bundle_ / "bin" / "tarnwick"});
  EXPECT_FALSE(apply_in_flight);
  expect_untouched("exec failed");

  // The install lock went with the installation.
  base::UniqueFd lock(::open((apps() / ".tarnwick-install.lock").c_str(), O_RDONLY | O_CLOEXEC));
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

  apply_in_flight = true;
  EXPECT_EQ(apply_and_restart(options(), never).message, message::kAlreadyApplying);
  EXPECT_TRUE(apply_in_flight) << "the flag stays with the installation that set it";
  apply_in_flight = false;

  // Another process holds the lock beside the bundle (its own open file, as another process's).
  base::UniqueFd other(
      ::open((apps() / ".tarnwick-install.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(apply_and_restart(options(), never).message, message::kAlreadyApplying);
  EXPECT_FALSE(apply_in_flight);
  EXPECT_TRUE(site_.requests_so_far().empty());
  expect_untouched("lock held elsewhere", beside);
}

TEST_F(InstallationTest, RefusesBeforeAnyWorkOutsideABundle) {
  std::filesystem::create_directory(apps() / ".tarnwick-previous-1.app");
  auto opts = options();
  opts.executable = apps() / "tarnwick";
  EXPECT_EQ(apply_update_once(opts).error().message, message::kNotInBundle);
  opts.executable = std::nullopt;
  EXPECT_EQ(apply_update_once(opts).error().message, message::kCannotLocate);
  EXPECT_TRUE(site_.requests_so_far().empty());
  EXPECT_TRUE(std::filesystem::exists(apps() / ".tarnwick-previous-1.app"));

  opts = options();
  opts.temp_dir = dir_.path() / "no-such-folder";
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
    ASSERT_EQ(::chown((tmp() / ".tarnwick-update-download-mixed" / "theirs").c_str(), 65534, 65534),
              0);
  }

  site_.set_faults({{"latest.json", {{"kind", "status"}, {"status", 404}}}});
  ASSERT_EQ(apply_update_once(options()).error().message, message::kManifest);

  std::vector<std::string> beside = {".tarnwick-install.lock", "Tarnwick.app", "keep.txt"};
  std::vector<std::string> temp = {".tarnwick-update-download-busy", "unrelated"};
  if (root) {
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
    ASSERT_EQ(::chown((leftover / "theirs").c_str(), 65534, 65534), 0);
    auto installed = apply_update_once(options());
    ASSERT_FALSE(installed) << name;
    EXPECT_EQ(installed.error().message, expected) << name;
    std::vector<std::string> beside = {".tarnwick-install.lock", name, "Tarnwick.app"};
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
    remove_replaced_bundle_of(exe, kPid);
    EXPECT_TRUE(std::filesystem::exists(previous));
  }
  remove_replaced_bundle_of(exe, kPid);
  EXPECT_FALSE(std::filesystem::exists(previous));
  EXPECT_TRUE(std::filesystem::exists(others)) << "another process's is not this one's to remove";
}

TEST(TrustedTool, TrueOnlyForAStartedToolThatExitsWithZero) {
  TempDir dir;
  EXPECT_TRUE(run_trusted_tool("/usr/bin/test", {"-d", dir.path().string()}));
  EXPECT_FALSE(run_trusted_tool("/usr/bin/test", {"-f", dir.path().string()}));
  EXPECT_FALSE(run_trusted_tool("/no/such/tool", {"-a", "b"}));
  EXPECT_FALSE(run_trusted_tool("test", {"-d", "/"})) << "only absolute paths";
  EXPECT_FALSE(run_trusted_tool("/usr/bin/test", {"-d"})) << "two to six arguments";
}

}  // namespace
}  // namespace tarnwick::updater
