#include "config/RepoPaths.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

using testing::TempDirectory;
namespace fs = std::filesystem;

// Restores the current directory and the variables resolution reads.
class RepoPathsResolve : public ::testing::Test {
protected:
    // OSTREL_ROOT is cleared once it has been saved, because a value from the developer's shell
    // would win over the walk up that many tests rely on. HOME keeps its value until a test
    // changes it.
    void SetUp() override {
        savedDirectory = fs::current_path();
        for (const char* name : {"OSTREL_ROOT", "HOME"}) {
            if (const char* value = std::getenv(name)) {
                savedVariables.emplace_back(name, value);
            }
        }
        ::unsetenv("OSTREL_ROOT");
    }
    // Moves out of the temporary tree before the dir member deletes it. OSTREL_ROOT is cleared
    // before the saved values are put back: if it was unset at the start it has no saved entry,
    // and a test's value would otherwise leak into the next one.
    void TearDown() override {
        fs::current_path(savedDirectory);
        ::unsetenv("OSTREL_ROOT");
        for (const auto& [name, value] : savedVariables) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

    // A repository root: a directory holding the profile file.
    std::string makeRepo(const std::string& relative) {
        dir.write(relative + "/" + RepoPaths::profileFile, "{}");
        return dir.path() + "/" + relative;
    }
    std::string makeDirectory(const std::string& relative) {
        fs::create_directories(dir.path() + "/" + relative);
        return dir.path() + "/" + relative;
    }
    // Resolution with a program path where no repository is, so only the other rules count.
    static std::expected<RepoPaths, ConfigError> resolve(std::optional<std::string> root = {}) {
        return RepoPaths::resolve(root, {}, {}, {}, "/ostrel-test-program");
    }
    // Builds a chain of nested names, so subdirectories(2) gives "/d0/d1".
    static std::string subdirectories(int levels) {
        std::string path;
        for (int i = 0; i < levels; ++i) {
            path += "/d" + std::to_string(i);
        }
        return path;
    }

    TempDirectory dir;
    fs::path savedDirectory;
    std::vector<std::pair<std::string, std::string>> savedVariables;
};

TEST_F(RepoPathsResolve, DefaultsUnderTheRoot) {
    std::string root = makeRepo("repo");
    auto paths = resolve(root);
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(*paths, (RepoPaths{root, root + "/hardware/touch-profile.json",
                                 root + "/mappings/default.json",
                                 root + "/vendor/revovoz-evi-vavado/panel/controls.json"}));
}

TEST_F(RepoPathsResolve, TheVariableWinsOverTheCurrentDirectory) {
    std::string chosen = makeRepo("a");
    fs::current_path(makeRepo("b"));
    ::setenv("OSTREL_ROOT", chosen.c_str(), 1);
    // Both a and b are valid roots, so only the order of precedence decides here.
    EXPECT_EQ(resolve()->root, chosen);
}

// A folder the user named is the one meant: when it is no repository, the error names it rather
// than a search going on to some other folder.
TEST_F(RepoPathsResolve, ANamedFolderThatIsNoRepositoryIsAnErrorNamingIt) {
    makeRepo("here");
    fs::current_path(makeDirectory("here/sub"));
    const std::string empty = makeDirectory("empty");
    dir.write("a-file", "");
    const std::string file = dir.path() + "/a-file";
    const std::string noProfile = ": the folder holds no hardware/touch-profile.json, so it is no "
                                  "Ostrel repository";
    const struct {
        std::string variable;
        std::string error;
    } cases[] = {
        {"/no/such/dir", "OSTREL_ROOT /no/such/dir: no such folder"},
        {"~nobody", "OSTREL_ROOT ~nobody: no such folder"},
        {empty, "OSTREL_ROOT " + empty + noProfile},
        {file, "OSTREL_ROOT " + file + ": no such folder"},
    };
    for (const auto& each : cases) {
        ::setenv("OSTREL_ROOT", each.variable.c_str(), 1);
        auto paths = resolve();
        ASSERT_FALSE(paths.has_value()) << each.variable;
        EXPECT_EQ(paths.error().description(), each.error);
    }
    // A root argument hides the variable, even a usable one.
    ::setenv("OSTREL_ROOT", makeRepo("other").c_str(), 1);
    auto paths = resolve(dir.path() + "/nothing");
    ASSERT_FALSE(paths.has_value());
    EXPECT_EQ(paths.error().description(), "--root " + dir.path() + "/nothing: no such folder");
    // A profile named on its own needs none in the root.
    EXPECT_EQ(
        RepoPaths::resolve(empty, dir.path() + "/p.json", {}, {}, "/ostrel-test-program")->root,
        empty);
}

// Set but empty is as if unset: the search goes on.
TEST_F(RepoPathsResolve, AnEmptyVariableIsNoRoot) {
    std::string here = makeRepo("here");
    fs::current_path(makeDirectory("here/sub"));
    ::setenv("OSTREL_ROOT", "", 1);
    EXPECT_EQ(resolve()->root, here);
}

TEST_F(RepoPathsResolve, TildeIsExpanded) {
    std::string root = makeRepo("home/repo");
    ::setenv("HOME", (dir.path() + "/home").c_str(), 1);
    EXPECT_EQ(resolve("~/repo")->root, root);
    auto paths = RepoPaths::resolve(root, "~/p.json", {}, {}, {});
    // No p.json was created, so an explicit path is expanded and returned without the file having
    // to exist.
    EXPECT_EQ(paths->profile, dir.path() + "/home/p.json");
}

TEST_F(RepoPathsResolve, WalkUpExaminesTheStartAndElevenAncestors) {
    std::string root = makeRepo("repo");
    // Eleven levels down, the repository is the eleventh ancestor and the last one examined. With
    // twelve levels it lies one step out of reach and resolution fails.
    fs::current_path(makeDirectory("repo" + subdirectories(11)));
    EXPECT_EQ(resolve()->root, root);
    fs::current_path(makeDirectory("repo" + subdirectories(12)));
    auto paths = resolve();
    ASSERT_FALSE(paths.has_value());
    EXPECT_EQ(paths.error().description(),
              "cannot find the repo (no hardware/touch-profile.json above here); set OSTREL_ROOT "
              "or pass --profile");
}

TEST_F(RepoPathsResolve, ProgramDirectoryIsTheLastResort) {
    std::string root = makeRepo("repo");
    fs::current_path(makeDirectory("elsewhere"));
    // The walk from elsewhere finds nothing, so the search climbs from the program's own
    // directory, from build/tools up to the root.
    auto paths = RepoPaths::resolve({}, {}, {}, {}, root + "/build/tools/ostrel-replay");
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->root, root);
    fs::current_path(root);
    EXPECT_EQ(RepoPaths::resolve({}, {}, {}, {}, "elsewhere/../repo/tool")->root, root);
}

TEST_F(RepoPathsResolve, AnInstalledProgramFindsTheDataFolderBesideIt) {
    fs::current_path(makeDirectory("elsewhere"));
    const std::string program = dir.path() + "/prefix/bin/ostrel-bridge";
    makeDirectory("prefix/bin");
    EXPECT_EQ(RepoPaths::installedDataFolder(program), std::nullopt);
    EXPECT_FALSE(RepoPaths::resolve({}, {}, {}, {}, program).has_value());

    const std::string data =
        (fs::path(dir.path() + "/prefix/bin") / RepoPaths::installedDataFromPrograms)
            .lexically_normal()
            .string();
    dir.write(fs::relative(data, dir.path()).string() + "/" + RepoPaths::profileFile, "{}");
    EXPECT_EQ(RepoPaths::installedDataFolder(program), data);
    auto paths = RepoPaths::resolve({}, {}, {}, {}, program);
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->root, data);
    EXPECT_EQ(paths->mapping, data + "/mappings/default.json");
    EXPECT_TRUE(paths->installed);
    // Named as the root it is still the installed folder; a repository named is not.
    EXPECT_TRUE(RepoPaths::resolve(data, {}, {}, {}, program)->installed);
    const std::string repo = makeRepo("repo");
    EXPECT_FALSE(RepoPaths::resolve(repo, {}, {}, {}, program)->installed);
    // The installed data comes before the folder it was started in, which might be anyone's.
    fs::current_path(repo);
    paths = RepoPaths::resolve({}, {}, {}, {}, program);
    EXPECT_EQ(paths->root, data);
    EXPECT_TRUE(paths->installed);
}

// A walk up takes a folder only when it and its configuration files are this user's or root's
// and no one else may write to them: another user's tree above a shared folder is passed over,
// said, and the search goes on.
TEST_F(RepoPathsResolve, AWalkPassesOverAFolderOfAnotherUserOrWritableByOthers) {
    const std::string outer = makeRepo("outer");
    const std::string planted = makeRepo("outer/shared/planted");
    const std::string start = makeDirectory("outer/shared/planted/work");
    fs::current_path(start);
    ASSERT_EQ(resolve()->root, planted);

    const std::string profile = planted + "/" + RepoPaths::profileFile;
    ::chmod(profile.c_str(), 0666);
    auto paths = resolve();
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->root, outer);
    EXPECT_EQ(paths->skipped, std::vector<std::string>{profile + " is writable by other users"});
    ::chmod(profile.c_str(), 0644);

    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
        paths = resolve();
        EXPECT_EQ(paths->root, outer);
        EXPECT_EQ(paths->skipped, std::vector<std::string>{planted + " belongs to user 65534"});
        ASSERT_EQ(::chown(outer.c_str(), 65534, 65534), 0);
        EXPECT_EQ(resolve().error().message,
                  "cannot find the repo (no hardware/touch-profile.json above here; skipped: " +
                      planted + " belongs to user 65534; skipped: " + outer +
                      " belongs to user 65534); set OSTREL_ROOT or pass --profile");
        // Named, a root is taken as it is.
        EXPECT_EQ(resolve(planted)->root, planted);
    } else {
        GTEST_SKIP() << "another user's folder needs root to make";
    }
}

TEST_F(RepoPathsResolve, WithoutARootEveryFileNeedsItsPath) {
    std::string cwd = makeDirectory("nowhere");
    fs::current_path(cwd);
    auto all = RepoPaths::resolve({}, "p", "m", "c", "/ostrel-test-program");
    ASSERT_TRUE(all.has_value());
    // The paths come back exactly as given, still relative, and no such files exist.
    EXPECT_EQ(*all, (RepoPaths{std::nullopt, "p", "m", "c"}));

    auto onlyProfile = RepoPaths::resolve({}, "p", {}, {}, "/ostrel-test-program");
    ASSERT_FALSE(onlyProfile.has_value());
    // The mapping is checked before the controls: both are missing here, yet the message names
    // only --mapping.
    EXPECT_TRUE(onlyProfile.error().description().ends_with("pass --mapping"));
    auto noControls = RepoPaths::resolve({}, "p", "m", {}, "/ostrel-test-program");
    EXPECT_TRUE(noControls.error().description().ends_with("pass --controls"));
}

} // namespace
} // namespace ostrel
