/*
 * The customisation steps on the device's fixed paths, inside the test
 * sandbox: archives made with Info-ZIP zip, unpacked by busybox's unzip (the
 * device's tool, put first on PATH together with busybox mv, tar and mkdir),
 * loadtools and flash_tool as the sandbox's recording stubs.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "custom/update_custom.h"
#include "custom/update_lang.h"
#include "entry/update_defs.h"
#include "entry/update_log.h"
#include "sandbox/sandbox_test.h"

namespace
{

#define DEVTOOLS_DIR "/run/update_devtools"
#define WORK_DIR "/run/update_custom_work"
/* loadtools wrapper: keeps a copy of each file it is given (the callers
 * remove theirs), then runs the recording stub. */
#define LOADED_COPY "/run/update_loaded."

// Busybox chooses its applet from the name it is started under, so a link with each of these names
// is enough to make it that tool.
const char *const s_apszBusyboxTools[] = {"unzip", "mv", "tar", "mkdir"};

// Tries the four directories in order and returns the first executable busybox. An empty string
// means none was found, which SetUpTestSuite turns into a failure.
std::string FindBusybox()
{
    for (const char *pszDir : {"/bin", "/usr/bin", "/sbin", "/usr/sbin"})
    {
        std::string strPath = std::string(pszDir) + "/busybox";
        if (access(strPath.c_str(), X_OK) == 0)
        {
            return strPath;
        }
    }
    return "";
}

// Returns the raw wait status of system(), not the exit code: a command that exits with 1 gives
// 256. Callers therefore only compare it with 0.
int Sh(const std::string &strCmd)
{
    return system(strCmd.c_str());
}

class DeviceTools : public ::testing::Test
{
  protected:
    std::string strLog;

    // Runs once for each suite, so once for Custom and again for Language in a full run. PATH then
    // names the directory twice, which changes nothing because the lookup stops at the first
    // match.
    static void SetUpTestSuite()
    {
        SANDBOX_REQUIRE();
        std::string strBusybox = FindBusybox();
        ASSERT_NE("", strBusybox);
        ASSERT_EQ(0, Sh("mkdir -p " DEVTOOLS_DIR));
        for (const char *pszTool : s_apszBusyboxTools)
        {
            std::string strLink = std::string(DEVTOOLS_DIR "/") + pszTool;
            // symlink() fails on an existing name, so a link left by the earlier suite goes first.
            unlink(strLink.c_str());
            ASSERT_EQ(0, symlink(strBusybox.c_str(), strLink.c_str()));
        }
        // For CfgInfo the copy becomes /run/update_loaded.CfgInfo. The stub is started by its full
        // path, since a lookup through PATH would find this wrapper again, and exec hands its exit
        // code to the caller unchanged.
        ASSERT_EQ(0, SANDBOX_WriteFile(DEVTOOLS_DIR "/loadtools",
                                       "#!/bin/sh\ncp \"$1\" " LOADED_COPY "\"$2\"\n"
                                       "exec /usr/sbin/loadtools \"$@\"\n",
                                       0755));
        std::string strPath = std::string(DEVTOOLS_DIR ":") + getenv("PATH");
        setenv("PATH", strPath.c_str(), 1);
    }
    void SetUp() override
    {
        Reset();
    }
    /* A clean device state; also between the cases of one test. */
    void Reset()
    {
        SANDBOX_REQUIRE();
        // The log is closed before its file is deleted; a stream left open would keep writing to
        // the deleted file, and Log() would not see those lines.
        UPDATE_LogClose();
        ASSERT_EQ(0, Sh("rm -rf " UPDATE_OEM_DIR " " UPDATE_CUSTOM_ZIP " " UPDATE_CFGINFO_FILE
                        " /tmp/bootlogo_non.gz /tmp/res_compress.tar.gz /var/evil.txt " WORK_DIR
                        " " LOADED_COPY "* " UPDATE_DEVCAP_FILE " " UPDATE_LOG_FILE));
        SANDBOX_ClearCalls();
        SANDBOX_SetExitCodes("loadtools", {});
        SANDBOX_SetExitCodes("flash_tool", {});
        UPDATE_LogOpen(nullptr);
    }
    void TearDown() override
    {
        UPDATE_LogClose();
    }
    // The log is written through a buffered stream in this same process, so the buffer is flushed
    // before the file is read by its path. The log must be open.
    static std::string Log()
    {
        fflush(g_pLogFile);
        return SANDBOX_ReadFile(UPDATE_LOG_FILE);
    }
    // Finds the text anywhere in the log, so a fragment such as "failed" covers every message that
    // contains it.
    static int Logged(const std::string &strLine)
    {
        return Log().find(strLine) != std::string::npos;
    }
};

typedef DeviceTools Custom;

#define PIECE_MANU "oem/manuinfo.txt"
#define PIECE_CFG "oem/cfginfo.txt"
#define PIECE_LOGO "oem/bootlogo_non.gz"
#define PIECE_RES "oem/res.zip"

const char *const s_pszManu =
    "MODEL:X1\r\nDEVICE_SERIAL_NUMBER:AAAA\r\nMAC_ADDRESS:00:11:22:33:44:55\r\n";
const char *const s_pszCfg = "@@\r\nE_CONFIG_VER:1.00\r\n$$\r\n";
// The length 8 is given because the text holds a zero byte, where a plain C string would end; with
// the 300 filler bytes the logo is 308 bytes long.
const std::string s_strLogo = std::string("\x1f\x8b\x08\x00logo", 8) + std::string(300, '\xa5');

/* Writes the pieces under WORK_DIR and packs them into /tmp/custom.zip. */
void MakeArchive(const std::vector<const char *> &apszPieces)
{
    ASSERT_EQ(0, Sh("mkdir -p " WORK_DIR "/oem"));
    // res.zip is made even when PIECE_RES is not asked for; only strMembers decides what goes into
    // the archive.
    ASSERT_EQ(0, Sh("cd " WORK_DIR " && echo resource > r.txt && rm -f oem/res.zip && "
                    "zip -q oem/res.zip r.txt"));
    // The directory entry is packed in each case, so an empty list still gives a valid archive
    // with one member. With PIECE_CFG alone the words are "oem/ oem/cfginfo.txt".
    std::string strMembers = "oem/";
    for (const char *pszPiece : apszPieces)
    {
        std::string strPiece = pszPiece;
        if (strPiece == PIECE_MANU)
        {
            ASSERT_EQ(0, SANDBOX_WriteFile(WORK_DIR "/" PIECE_MANU, s_pszManu));
        }
        else if (strPiece == PIECE_CFG)
        {
            ASSERT_EQ(0, SANDBOX_WriteFile(WORK_DIR "/" PIECE_CFG, s_pszCfg));
        }
        else if (strPiece == PIECE_LOGO)
        {
            ASSERT_EQ(0, SANDBOX_WriteFile(WORK_DIR "/" PIECE_LOGO, s_strLogo));
        }
        strMembers += std::string(" ") + pszPiece;
    }
    ASSERT_EQ(0, Sh("cd " WORK_DIR " && zip -q " UPDATE_CUSTOM_ZIP " " + strMembers));
}

TEST_F(Custom, EveryPieceLoadedInOrder)
{
    MakeArchive({PIECE_MANU, PIECE_CFG, PIECE_LOGO, PIECE_RES});
    EXPECT_EQ(0, UPDATE_LoadCustom(UPDATE_CUSTOM_ZIP));

    const SANDBOX_CALLS_T aExpected = {
        {"loadtools", "/tmp/oem/manuinfoTmp.txt", "ManuInfo"},
        {"loadtools", "/tmp/oem/cfginfo.txt", "CfgInfo"},
        {"flash_tool", "w", "/tmp/bootlogo_non.gz"},
        {"flash_tool", "w", "/tmp/res_compress.tar.gz"},
    };
    EXPECT_EQ(aExpected, SANDBOX_Calls());
    /* no device environment here: the identity lines stay as packed */
    EXPECT_EQ(s_pszManu, SANDBOX_ReadFile(LOADED_COPY "ManuInfo"));
    EXPECT_EQ(s_pszCfg, SANDBOX_ReadFile(LOADED_COPY "CfgInfo"));
    EXPECT_EQ(s_strLogo, SANDBOX_ReadFile("/tmp/bootlogo_non.gz"));
    EXPECT_NE(0, access(UPDATE_OEM_DIR "/bootlogo_non.gz", F_OK)) << "moved, not copied";
    /* the resource archive goes to flash unchanged inside a gzip tar */
    EXPECT_EQ(0, Sh("cd " WORK_DIR " && mkdir x && tar xzf /tmp/res_compress.tar.gz -C x && "
                    "cmp x/res.zip " PIECE_RES));
    for (const char *pszLine :
         {"mkdir -p /tmp/oem;unzip /tmp/custom.zip -d /tmp .\n",
          "UPDATE_LoadManuInfo file : /tmp/oem/manuinfo.txt.\n",
          "loadtools /tmp/oem/manuinfoTmp.txt ManuInfo\n",
          "loadtools /tmp/oem/cfginfo.txt CfgInfo\n", "flash_tool w /tmp/bootlogo_non.gz\n",
          "flash_tool w /tmp/res_compress.tar.gz\n"})
    {
        EXPECT_TRUE(Logged(pszLine)) << pszLine;
    }
}

TEST_F(Custom, MissingPiecesAreSkipped)
{
    // The first four rows each leave out one piece and its call; the last packs none and expects
    // no call.
    struct
    {
        std::vector<const char *> apszPieces;
        SANDBOX_CALLS_T aCalls;
    } astCase[] = {
        {{PIECE_CFG, PIECE_LOGO, PIECE_RES},
         {{"loadtools", "/tmp/oem/cfginfo.txt", "CfgInfo"},
          {"flash_tool", "w", "/tmp/bootlogo_non.gz"},
          {"flash_tool", "w", "/tmp/res_compress.tar.gz"}}},
        {{PIECE_MANU, PIECE_LOGO, PIECE_RES},
         {{"loadtools", "/tmp/oem/manuinfoTmp.txt", "ManuInfo"},
          {"flash_tool", "w", "/tmp/bootlogo_non.gz"},
          {"flash_tool", "w", "/tmp/res_compress.tar.gz"}}},
        {{PIECE_MANU, PIECE_CFG, PIECE_RES},
         {{"loadtools", "/tmp/oem/manuinfoTmp.txt", "ManuInfo"},
          {"loadtools", "/tmp/oem/cfginfo.txt", "CfgInfo"},
          {"flash_tool", "w", "/tmp/res_compress.tar.gz"}}},
        {{PIECE_MANU, PIECE_CFG, PIECE_LOGO},
         {{"loadtools", "/tmp/oem/manuinfoTmp.txt", "ManuInfo"},
          {"loadtools", "/tmp/oem/cfginfo.txt", "CfgInfo"},
          {"flash_tool", "w", "/tmp/bootlogo_non.gz"}}},
        {{}, {}},
    };
    for (const auto &c : astCase)
    {
        // SetUp ran once for the whole test, so files unpacked by the previous row would still be
        // in /tmp/oem and could stand in for the missing piece.
        Reset();
        MakeArchive(c.apszPieces);
        EXPECT_EQ(0, UPDATE_LoadCustom(UPDATE_CUSTOM_ZIP)) << c.apszPieces.size();
        EXPECT_EQ(c.aCalls, SANDBOX_Calls());
        // A missing piece is no error: the result is 0 and no message mentions a failure.
        EXPECT_FALSE(Logged("failed")) << Log();
    }
}

TEST_F(Custom, ToolFailuresAreLoggedAndTheRestGoesOn)
{
    MakeArchive({PIECE_MANU, PIECE_CFG, PIECE_LOGO, PIECE_RES});
    // The codes are handed out call by call: the first loadtools call, for ManuInfo, exits with 4
    // and the second, for CfgInfo, with 0. Likewise the logo write fails with 3 and the resource
    // write succeeds.
    SANDBOX_SetExitCodes("loadtools", {4, 0});
    SANDBOX_SetExitCodes("flash_tool", {3, 0});
    EXPECT_EQ(0, UPDATE_LoadCustom(UPDATE_CUSTOM_ZIP));
    EXPECT_EQ(2u, SANDBOX_CallsOf("loadtools").size());
    EXPECT_EQ(2u, SANDBOX_CallsOf("flash_tool").size());
    EXPECT_TRUE(Logged("UPDATE_LoadManuInfo failed.\n"));
    EXPECT_FALSE(Logged("UPDATE_LoadCfgInfo failed.\n"));
    EXPECT_TRUE(Logged("UPDATE_LoadLogoFile bootlogo_non.gz failed.\n"));
    EXPECT_FALSE(Logged("UPDATE_LoadLogoFile res.zip failed.\n"));
}

TEST_F(Custom, ArchiveThatCannotBeUnpacked)
{
    struct
    {
        const char *pszWhat;
        const char *pszBytes; /* nullptr: no archive at all */
    } astCase[] = {{"not an archive", "MODEL:X1\n"}, {"missing", nullptr}};
    for (const auto &c : astCase)
    {
        Reset();
        if (c.pszBytes != nullptr)
        {
            ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_CUSTOM_ZIP, c.pszBytes));
        }
        EXPECT_EQ(1, UPDATE_LoadCustom(UPDATE_CUSTOM_ZIP))
            << c.pszWhat << ": busybox unzip's status";
        EXPECT_TRUE(Logged("tar file /tmp/custom.zip failed.\n")) << c.pszWhat;
        EXPECT_EQ(SANDBOX_CALLS_T(), SANDBOX_Calls()) << c.pszWhat;
    }
}

TEST_F(Custom, MemberOutsideTmpRefusesTheArchive)
{
    struct
    {
        // pszFrom and pszTo have the same length in each row (15, 18 and 13 characters), because
        // the archive records name lengths and offsets that the swap must not disturb.
        const char *pszFrom, *pszTo, *pszSays;
    } astCase[] = {
        {"QQ/var/evil.txt", "../var/evil.txt",
         "Refuse /tmp/custom.zip: member \"../var/evil.txt\" would be unpacked outside /tmp.\n"},
        {"oem/QQQQQ/evil.txt", "oem/../../evil.txt",
         "Refuse /tmp/custom.zip: member \"oem/../../evil.txt\" would be unpacked outside /tmp.\n"},
        {"QQQQ/evil.txt", "/var/evil.txt",
         "Refuse /tmp/custom.zip: member \"/var/evil.txt\" would be unpacked outside /tmp.\n"},
    };
    for (const auto &c : astCase)
    {
        Reset();
        ASSERT_EQ(0, SANDBOX_WriteFile(std::string(WORK_DIR "/") + c.pszFrom, "evil\n"));
        ASSERT_EQ(0, SANDBOX_WriteFile(WORK_DIR "/" PIECE_MANU, s_pszManu));
        // The good member is packed first, so the later check that UPDATE_OEM_DIR is absent shows
        // that the names are examined before anything is unpacked. With -D the placeholder's
        // directories add no members of their own.
        ASSERT_EQ(0, Sh(std::string("cd " WORK_DIR " && zip -q -D " UPDATE_CUSTOM_ZIP " ") +
                        PIECE_MANU + " " + c.pszFrom));
        /* zip never stores such a name itself: put it in place of the placeholder */
        std::string strZip = SANDBOX_ReadFile(UPDATE_CUSTOM_ZIP);
        // The name stands in the member's own header and again in the central directory, so the
        // loop repeats until no placeholder is left. It ends because pszTo does not contain
        // pszFrom.
        for (size_t ulAt; (ulAt = strZip.find(c.pszFrom)) != std::string::npos;)
        {
            strZip.replace(ulAt, strlen(c.pszTo), c.pszTo);
        }
        ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_CUSTOM_ZIP, strZip));

        // A refused archive gives -1, unlike the 1 that a failed unzip gives in
        // ArchiveThatCannotBeUnpacked.
        EXPECT_EQ(-1, UPDATE_LoadCustom(UPDATE_CUSTOM_ZIP)) << c.pszTo;
        EXPECT_TRUE(Logged(c.pszSays)) << Log();
        EXPECT_EQ(SANDBOX_CALLS_T(), SANDBOX_Calls()) << c.pszTo;
        EXPECT_NE(0, access(UPDATE_OEM_DIR, F_OK)) << c.pszTo << ": nothing unpacked";
        // Seen from /tmp, the first and third names lead to /var/evil.txt and the second to
        // /evil.txt.
        EXPECT_NE(0, access("/var/evil.txt", F_OK)) << c.pszTo;
        EXPECT_NE(0, access("/evil.txt", F_OK)) << c.pszTo;
    }
}

typedef DeviceTools Language;

TEST_F(Language, ConfigurationLoadedAndRemoved)
{
    struct
    {
        const char *pszWhat;
        const char *pszXml; /* nullptr: no capability file */
        // Exit code for the loadtools stub; it has no effect in rows where nothing is loaded.
        int iLoadStatus;
        // Code 66 is bit 2 of word 2 (2 * 32 + 2), hence the support word 4; the table has no name
        // for it, so the DEFAULT_LANGUAGE line is missing from that row.
        const char *pszLoaded; /* nullptr: nothing loaded */
        const char *pszSays;
    } astCase[] = {
        {"example", "<c><ACustomCfg SupportLanguage=\"3,0,0,0\"/><CurLanguage>1</CurLanguage></c>",
         0, "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n",
         "Get xml language default:1, support:3,0,0,0.\n"},
        {"code without a name",
         "<c><ACustomCfg SupportLanguage=\"0,0,4,0\"/><CurLanguage>66</CurLanguage></c>", 0,
         "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:0,0,4,0\r\n$$\r\n",
         "Get xml language default:66, support:0,0,4,0.\n"},
        {"load fails", "<c><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>0</CurLanguage></c>", 5,
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:ZH\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n",
         "Failed to load /tmp/cfginfo.txt, 5.\n"},
        {"default not supported",
         "<c><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>2</CurLanguage></c>", 0, nullptr,
         "Default language(2) is not in support language(3/0/0/0).\n"},
        {"neither element", "<c/>", 0, nullptr, "Default and support language are inexistence."},
        {"no capability file", nullptr, 0, nullptr, "/var/devcap/devcap.xml inexistence\n"},
    };
    for (const auto &c : astCase)
    {
        Reset();
        if (c.pszXml != nullptr)
        {
            ASSERT_EQ(0, SANDBOX_WriteFile(UPDATE_DEVCAP_FILE, c.pszXml));
        }
        SANDBOX_SetExitCodes("loadtools", {c.iLoadStatus});
        // Text printed to standard output is caught and dropped, since the checks read the log
        // file instead.
        testing::internal::CaptureStdout();
        UPDATE_ConfigLanguage();
        testing::internal::GetCapturedStdout();

        SANDBOX_CALLS_T aExpected;
        if (c.pszLoaded != nullptr)
        {
            aExpected.push_back({"loadtools", UPDATE_CFGINFO_FILE, "CfgInfo"});
            EXPECT_EQ(c.pszLoaded, SANDBOX_ReadFile(LOADED_COPY "CfgInfo")) << c.pszWhat;
        }
        EXPECT_EQ(aExpected, SANDBOX_Calls()) << c.pszWhat;
        // This holds for the failed load as well, which is why the content is checked in the
        // wrapper's copy.
        EXPECT_NE(0, access(UPDATE_CFGINFO_FILE, F_OK)) << c.pszWhat << ": never left behind";
        EXPECT_TRUE(Logged(c.pszSays)) << c.pszWhat << "\n" << Log();
    }
}

} // namespace
