/*
 * Checks which folder is taken as the repository root, using throwaway folder trees and a
 * temporary HOME. resolve gets its candidates as arguments, while resolveForProcess works from a
 * program path and the environment. A valid OSTREL_ROOT wins outright and a bad one is an error;
 * without it come the repository around the program, the configured root, the home default and the
 * installed data folder. The remaining tests cover path shortening and the app's own self-test of
 * this resolution.
 */
#include "app/RootResolution.h"
#include "app/App.h"
#include "config/RepoPaths.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace ostrel::testing {
namespace {

class RootResolutionTest : public ::testing::Test {
protected:
    // Must stay the first member: home and homeRoot are initialised from its path, in order of
    // declaration.
    TempDirectory base;
    std::string home = base.path() + "/home";
    std::string homeRoot = home + "/Documents/Mervick/Ostrel";

    // Makes a folder that passes as a repository by writing the two files the resolution looks
    // for, and returns its full path. The marker is joined without a separator, so it has to bring
    // its own leading slash.
    std::string repository(const std::string& name) {
        base.write(name + RootResolution::marker, "");
        base.write(name + "/" + RepoPaths::profileFile, "{}");
        return base.path() + "/" + name;
    }
};

TEST_F(RootResolutionTest, CandidatesInOrder) {
    const std::string repo = repository("repo");
    const std::string plist = repository("plist");
    // Two levels above this bundle is the file system's root, which is no repository, so
    // resolution moves on to the next candidate. For repo/dist/Ostrel.app the same two steps lead
    // to repo.
    const std::string installed = "/Applications/Ostrel.app";
    // The bundle's own repository wins even over a valid configured root.
    EXPECT_EQ(RootResolution::resolve(repo + "/dist/Ostrel.app", plist, home),
              (ResolvedRoot{repo, true}));
    EXPECT_EQ(RootResolution::resolve(installed, plist, home), (ResolvedRoot{plist, true}));
    // Nothing found anywhere: the home default, not found.
    EXPECT_EQ(RootResolution::resolve(installed, base.path() + "/gone", home),
              (ResolvedRoot{homeRoot, false}));
    EXPECT_EQ(RootResolution::resolve(installed, std::nullopt, home),
              (ResolvedRoot{homeRoot, false}));
    // The path stays the same as in the two cases before; only the found flag changes once the
    // folder holds a repository.
    repository("home/Documents/Mervick/Ostrel");
    EXPECT_EQ(RootResolution::resolve(installed, base.path() + "/gone", home),
              (ResolvedRoot{homeRoot, true}));
}

TEST_F(RootResolutionTest, TheProgramsFolderStandsForTheBundle) {
    const std::string repo = repository("repo");
    const std::string plist = repository("plist");
    // resolveForProcess takes no home argument, so the home default has to be steered through the
    // environment.
    ScopedVariable homeVariable("HOME", home);
    {
        ScopedVariable root("OSTREL_ROOT", std::nullopt);
        // <repository>/build/app/ostrel: the program's folder's parent's parent.
        EXPECT_EQ(RootResolution::resolveForProcess(repo + "/build/app/ostrel", plist),
                  (ResolvedRoot{repo, true}));
        // From /usr/bin the parent's parent is the root folder, so the configured root is next in
        // line.
        EXPECT_EQ(RootResolution::resolveForProcess("/usr/bin/ostrel", plist),
                  (ResolvedRoot{plist, true}));
        EXPECT_EQ(RootResolution::resolveForProcess("/usr/bin/ostrel", std::nullopt),
                  (ResolvedRoot{homeRoot, false}));
    }
    ScopedVariable root("OSTREL_ROOT", repo);
    EXPECT_EQ(RootResolution::resolveForProcess("/usr/bin/ostrel", plist),
              (ResolvedRoot{repo, true}));
}

// The folder OSTREL_ROOT names is the one meant, even where another would be found.
TEST_F(RootResolutionTest, AVariableNamingNoRepositoryIsAnErrorNamingIt) {
    // A valid repository is offered both around the program and as the configured root, so an
    // error below proves that neither is used as a fallback.
    const std::string repo = repository("repo");
    base.write("no-emulator/" + std::string(RepoPaths::profileFile), "{}");
    // Writing any file creates the folder, which sets this case apart from the one that does not
    // exist.
    base.write("empty/.keep", "");
    const struct {
        std::string variable;
        std::string error;
    } cases[] = {
        {base.path() + "/gone", "OSTREL_ROOT " + base.path() + "/gone: no such folder"},
        {base.path() + "/empty", "OSTREL_ROOT " + base.path() +
                                     "/empty: the folder holds no hardware/touch-profile.json, "
                                     "vendor/revovoz-evi-vavado/lab.py, so it is no Ostrel "
                                     "repository"},
        {base.path() + "/no-emulator",
         "OSTREL_ROOT " + base.path() +
             "/no-emulator: the folder holds no vendor/revovoz-evi-vavado/lab.py, so it is no "
             "Ostrel repository"},
    };
    for (const auto& each : cases) {
        ScopedVariable root("OSTREL_ROOT", each.variable);
        auto resolved = RootResolution::resolveForProcess(repo + "/build/app/ostrel", repo);
        // Has to be an ASSERT, since reading error() from a result that holds a value is
        // undefined.
        ASSERT_FALSE(resolved.has_value()) << each.variable;
        EXPECT_EQ(resolved.error(), each.error);
    }
}

TEST_F(RootResolutionTest, TheInstalledDataFolderComesLastAndKeepsAwayFromTheBuildTree) {
    const std::string buildTree = repository("source");
    const std::string program = base.path() + "/prefix/bin/ostrel";
    // Results are compared as text, so the joined path is normalised to remove any dot-dot steps.
    const std::string data =
        (std::filesystem::path(base.path() + "/prefix/bin") / RepoPaths::installedDataFromPrograms)
            .lexically_normal()
            .string();
    // write takes paths relative to the temporary folder, so the absolute data path is converted
    // back first.
    const std::string relative = std::filesystem::relative(data, base.path()).string();
    base.write(relative + "/" + RepoPaths::profileFile, "{}");
    base.write(relative + RootResolution::marker, "");
    ScopedVariable homeVariable("HOME", home);
    ScopedVariable root("OSTREL_ROOT", std::nullopt);

    // The third value marks the root as the installed data folder; it is left out where another
    // candidate wins.
    EXPECT_EQ(RootResolution::resolve("/usr/bin", std::nullopt, home, data),
              (ResolvedRoot{data, true, true}));
    EXPECT_EQ(RootResolution::resolve("/usr/bin", std::nullopt, home, base.path() + "/gone"),
              (ResolvedRoot{homeRoot, false}));
    // The build tree is a valid configured root, yet it is passed over here because the program
    // has an installed data folder of its own.
    EXPECT_EQ(RootResolution::resolveForProcess(program, buildTree),
              (ResolvedRoot{data, true, true}));
    {
        // Overrides the outer setting for this block only, so the last check runs without
        // OSTREL_ROOT again.
        ScopedVariable chosen("OSTREL_ROOT", buildTree);
        EXPECT_EQ(RootResolution::resolveForProcess(program, std::nullopt),
                  (ResolvedRoot{buildTree, true}));
    }
    // An emulator the user put in the home default wins over the packaged stand-in.
    repository("home/Documents/Mervick/Ostrel");
    EXPECT_EQ(RootResolution::resolveForProcess(program, buildTree),
              (ResolvedRoot{homeRoot, true}));
}

TEST(AbbreviatedPathTest, OnlyAWholeHomePrefixBecomesATilde) {
    EXPECT_EQ(abbreviatedPath("/home/ann/Documents/x", "/home/ann"), "~/Documents/x");
    EXPECT_EQ(abbreviatedPath("/home/ann", "/home/ann"), "~");
    // "/home/ann" is a textual prefix of "/home/anna/x" but not a parent folder, so the path stays
    // whole.
    EXPECT_EQ(abbreviatedPath("/home/anna/x", "/home/ann"), "/home/anna/x");
    EXPECT_EQ(abbreviatedPath("/srv/x", "/home/ann"), "/srv/x");
}

TEST(AppSelfTestTest, PassesOnRealFoldersAndLeavesNothingBehind) {
    TempDirectory temporary;
    std::ostringstream out;
    EXPECT_TRUE(App::selfTest(out, temporary.path(), ::getpid()));
    EXPECT_EQ(out.str(), "Emulator folder resolution checks passed (bundle path, then Info.plist, "
                         "then home default, else not found)\n");
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

TEST(AppSelfTestTest, FailsWhenItCannotMakeItsFolders) {
    TempDirectory temporary;
    // The number passed to selfTest becomes part of its folder's name. With 7, this plain file
    // occupies that path and the folder cannot be made.
    temporary.write("ostrel-root-test-7", "a file where the base folder goes");
    std::ostringstream out;
    EXPECT_FALSE(App::selfTest(out, temporary.path(), 7));
    EXPECT_NE(out.str().find("self-test failed"), std::string::npos) << out.str();
}

} // namespace
} // namespace ostrel::testing
