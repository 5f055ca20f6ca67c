/*
 * `cmake --install` of this build into a staging folder (DESTDIR): the host
 * component (mkpkg, mkpkg(1), its bash completion) by default, the device
 * component (the program, its applet commands, update(8)) by name, each
 * page rendered by man, the completion run by bash.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "common/temp_dir.h"
#include "sandbox_test.h"

namespace
{

class InstallTree : public TEST_TempDir
{
  protected:
    std::string strStage;

    void SetUp() override
    {
        TEST_TempDir::SetUp();
        strStage = Path("stage dir"); /* a blank, as in a checkout's path */
    }

    /* cmake --install of this build, prefix /usr, into strStage. */
    int InstallInto(const char *pszComponent, std::string *pstrOut)
    {
        SANDBOX_ARGV_T astrArgv = {"/usr/bin/env", "DESTDIR=" + strStage, DOCS_CMAKE,
                                   "--install",    DOCS_BUILD_DIR,        "--prefix",
                                   "/usr"};
        if (pszComponent != nullptr)
        {
            astrArgv.insert(astrArgv.end(), {"--component", pszComponent});
        }
        return SANDBOX_Exec(astrArgv, pstrOut);
    }

    std::string Staged(const std::string &strRel) const
    {
        return strStage + "/usr/" + strRel;
    }

    static bool IsExecutable(const std::string &strPath)
    {
        struct stat st;
        return stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
    }

    /* man's rendering of a page file, with its warnings. */
    static std::string Render(const std::string &strPage)
    {
        std::string strOut;
        EXPECT_EQ(0, SANDBOX_Exec({"/usr/bin/env", "MANWIDTH=80", "/usr/bin/man", "--warnings",
                                   "-l", strPage},
                                  &strOut))
            << strOut;
        return strOut;
    }
};

TEST_F(InstallTree, HostBuildInstallsMkpkgItsPageAndCompletion)
{
    std::string strOut;
    ASSERT_EQ(0, InstallInto(nullptr, &strOut)) << strOut;
    EXPECT_TRUE(IsExecutable(Staged("bin/mkpkg"))) << strOut;
    EXPECT_FALSE(IsExecutable(Staged("bin/update"))) << "the device program is the armhf build's";

    std::string strPage = Render(Staged("share/man/man1/mkpkg.1"));
    for (const char *pszPart : {"MKPKG(1)", "SYNOPSIS", "mkpkg create", "COMMANDS", "EXIT STATUS",
                                "DELTA FILES", "update(8)"})
    {
        EXPECT_NE(std::string::npos, strPage.find(pszPart)) << pszPart << "\n" << strPage;
    }
    /* groff and man report a fault of the page as "...: warning: ..." */
    EXPECT_EQ(std::string::npos, strPage.find("warning:")) << strPage;

    /* The staged completion, completing for the staged tool. */
    std::string strScript = ". '" + Staged("share/bash-completion/completions/mkpkg") + "'\n" +
                            "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _mkpkg;"
                            " echo \"${COMPREPLY[*]}\"; }\n"
                            "t \"$1\" sig\nt \"$1\" delta create --\nt \"$1\" info --j\n";
    ASSERT_EQ(0, SANDBOX_Exec({"/bin/bash", "-c", strScript, "bash", Staged("bin/mkpkg")}, &strOut))
        << strOut;
    EXPECT_EQ(
        "sign signing-data sign-image\n--from --full --level --no-updater-base --to\n--json\n",
        strOut);
}

TEST_F(InstallTree, DeviceComponentInstallsTheProgramItsAppletsAndPage)
{
    std::string strOut;
    ASSERT_EQ(0, InstallInto("device", &strOut)) << strOut;
    EXPECT_TRUE(IsExecutable(Staged("bin/update"))) << strOut;
    for (const char *pszApplet : {"flashcp", "flash_eraseall"})
    {
        ASSERT_TRUE(IsExecutable(Staged(std::string("bin/") + pszApplet))) << pszApplet;
        /* Each applet command runs the program beside it with its name
         * first; without operands the applet refuses, touching nothing. */
        EXPECT_EQ(1, SANDBOX_Exec({Staged(std::string("bin/") + pszApplet)}, &strOut))
            << pszApplet << ": " << strOut;
        EXPECT_NE(std::string::npos, strOut.find("update: ")) << pszApplet << ": " << strOut;
    }

    std::string strPage = Render(Staged("share/man/man8/update.8"));
    for (const char *pszPart :
         {"UPDATE(8)", "SYNOPSIS", "-skyhold URL", "EXIT STATUS", "FILES", "mkpkg(1)"})
    {
        EXPECT_NE(std::string::npos, strPage.find(pszPart)) << pszPart << "\n" << strPage;
    }
    /* groff and man report a fault of the page as "...: warning: ..." */
    EXPECT_EQ(std::string::npos, strPage.find("warning:")) << strPage;
}

} // namespace
