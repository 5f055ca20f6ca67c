#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "entry/update_defs.h"
#include "sandbox_test.h"
#include "transfer/update_rate.h"
#include "transfer_test.h"

using namespace transfer_test;

namespace
{

const char *const kUrl = "http://127.0.0.1:8080/Program.bin";

class Rate : public TransferTest
{
  protected:
    mode_t uiOldMask = 0;
    void SetUp() override
    {
        TransferTest::SetUp();
        uiOldMask = umask(0); /* so that the modes we pass to open() show unchanged */
    }
    void TearDown() override
    {
        umask(uiOldMask);
        TransferTest::TearDown();
    }
    // Without this call the context has no URL and UPDATE_SetRate publishes its value unblended.
    void ConfigureDownload()
    {
        snprintf(g_stDownload.szUrl, sizeof(g_stDownload.szUrl), "%s", kUrl);
    }
    /* A download record as this program leaves it: its own, mode 0644. */
    static void WriteRecord(const char *pszRecord)
    {
        WriteAll(UPDATE_DOWNLOAD_FILE, pszRecord);
        // With the umask at 0 a new file may be writable by group and others, and such a record is
        // refused as foreign (see ForeignRecord).
        ASSERT_EQ(0, chmod(UPDATE_DOWNLOAD_FILE, 0644));
    }
};

mode_t ModeOf(const char *pszPath)
{
    struct stat stSt = {};
    EXPECT_EQ(0, stat(pszPath, &stSt));
    // Drops the file type and keeps the permission bits together with setuid, setgid and sticky.
    return stSt.st_mode & 07777;
}

/* A socket in place of the download file: it exists, but open() fails (ENXIO). */
int BindSocketAt(const char *pszPath)
{
    // bind() creates the node in the file system, and closing the descriptor does not remove it.
    // The caller closes the socket; the path stays until something unlinks it.
    int iFd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un stAddr = {};
    stAddr.sun_family = AF_UNIX;
    snprintf(stAddr.sun_path, sizeof(stAddr.sun_path), "%s", pszPath);
    EXPECT_EQ(0, bind(iFd, (struct sockaddr *)&stAddr, sizeof(stAddr)));
    return iFd;
}

TEST_F(Rate, StatusStoresErrorAlone)
{
    UPDATE_SetStatus(0, 40, 1);
    // A call with an error stores the error only: the 77 and the 0 passed along are ignored, and
    // 40 and 1 remain.
    UPDATE_SetStatus(-3, 77, 0);
    EXPECT_EQ(-3, g_stStatus.iErrCode);
    EXPECT_EQ(40, g_stStatus.iRate);
    EXPECT_EQ(1, g_stStatus.iDone);
    // A later call without an error still updates the rate and the done flag beside the error that
    // was kept.
    UPDATE_SetStatus(0, 55, 0);
    EXPECT_EQ(-3, g_stStatus.iErrCode) << "a failure is never cleared";
    EXPECT_EQ(55, g_stStatus.iRate);
    EXPECT_EQ(0, g_stStatus.iDone);
}

/* Without an HTTP download every value is published unchanged. */
struct PlainCase
{
    uint32_t uiValue;
    const char *pszFile;
    int32_t iErr;
    int32_t iRate;
    friend void PrintTo(const PlainCase &c, std::ostream *pOs)
    {
        *pOs << c.uiValue;
    }
};

class PlainRate : public Rate, public ::testing::WithParamInterface<PlainCase>
{
};

TEST_P(PlainRate, WritesValueAndStatus)
{
    const PlainCase &c = GetParam();
    // Values that no row publishes, so that a field left alone can be told from one that was
    // stored.
    g_stStatus.iRate = 33;
    g_stStatus.iDone = 1;
    UPDATE_SetRate(c.uiValue);
    EXPECT_EQ(c.pszFile, ReadAll(UPDATE_RATE_FILE));
    EXPECT_EQ(0644u, ModeOf(UPDATE_RATE_FILE));
    EXPECT_EQ(c.iErr, g_stStatus.iErrCode);
    EXPECT_EQ(c.iRate, g_stStatus.iRate);
    // A normal step sets the done flag back to 0, while a failure leaves it at the 1 set above.
    EXPECT_EQ(c.iErr == 0 ? 0 : 1, g_stStatus.iDone);
}

// Only 101 means failure. The 150 is above it and is still stored as an ordinary rate with no
// error.
INSTANTIATE_TEST_SUITE_P(Values, PlainRate,
                         ::testing::Values(PlainCase{60, "60", 0, 60}, PlainCase{0, "0", 0, 0},
                                           PlainCase{100, "100", 0, 100},
                                           PlainCase{101, "101", -1, 33},
                                           PlainCase{150, "150", 0, 150}));

/* After a failure a later progress step (a download still running) leaves
 * 101 in the file. */
TEST_F(Rate, FailureStaysPublished)
{
    UPDATE_SetRate(40);
    UPDATE_SetRate(UPDATE_RATE_FAILED);
    UPDATE_SetRate(45);
    EXPECT_EQ("101", ReadAll(UPDATE_RATE_FILE));
    EXPECT_EQ(-1, g_stStatus.iErrCode);
}

TEST_F(Rate, ShorterValueReplacesLonger)
{
    UPDATE_SetRate(100);
    UPDATE_SetRate(7);
    // Without truncation the file would read 700, the new digit followed by the rest of 100.
    EXPECT_EQ("7", ReadAll(UPDATE_RATE_FILE));
}

TEST_F(Rate, UnopenableProgressFileStillPostsStatus)
{
    // A directory at this path cannot be opened for writing, even by root, so the open fails
    // reliably.
    ASSERT_EQ(0, mkdir(UPDATE_RATE_FILE, 0755));
    UPDATE_SetRate(42);
    Finish();
    EXPECT_EQ(42, g_stStatus.iRate);
    EXPECT_NE(std::string::npos, Log().find("failed to open /tmp/update_rate.log fd -1 \n"));
    EXPECT_EQ("", strOut) << "reported to the log file only";
}

/* With an HTTP download configured, values up to 100 are blended with the
 * download file. pszRecord null: the file is missing. */
struct MixCase
{
    const char *pszName;
    const char *pszRecord;
    uint32_t uiValue;
    uint32_t uiPublished;
    const char *pszMessage; /* null: no failure message */
    friend void PrintTo(const MixCase &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class Mix : public Rate, public ::testing::WithParamInterface<MixCase>
{
};

TEST_P(Mix, PublishesBlendedValue)
{
    const MixCase &c = GetParam();
    ConfigureDownload();
    // A package file is there from the start, so that its removal by a failed download can be
    // seen.
    WriteAll(UPDATE_TMP_PACKET, "package");
    if (c.pszRecord != nullptr)
    {
        WriteRecord(c.pszRecord);
    }
    UPDATE_SetRate(c.uiValue);
    Finish();
    EXPECT_EQ(std::to_string(c.uiPublished), ReadAll(UPDATE_RATE_FILE));
    // Publishing 101 and having a failed download are different things: the row
    // FailureAbove100Unblended passes 101 in directly, so it prints no message and keeps its
    // files.
    bool bPublishedFailure = (c.uiPublished == UPDATE_RATE_FAILED);
    EXPECT_EQ(bPublishedFailure ? -1 : 0, g_stStatus.iErrCode);
    // A failure does not store its value as the rate, so there is nothing to compare in that case.
    if (!bPublishedFailure)
    {
        EXPECT_EQ((int32_t)c.uiPublished, g_stStatus.iRate);
    }
    bool bDownloadFailed = (c.pszMessage != nullptr);
    if (bDownloadFailed)
    {
        EXPECT_NE(std::string::npos, strOut.find(c.pszMessage)) << strOut;
    }
    else
    {
        EXPECT_EQ(std::string::npos, strOut.find("Download failed")) << strOut;
    }
    EXPECT_EQ(!bDownloadFailed, Exists(UPDATE_TMP_PACKET));
    // The record can remain only where the row wrote one and the download did not fail.
    EXPECT_EQ(!bDownloadFailed && c.pszRecord != nullptr, Exists(UPDATE_DOWNLOAD_FILE));
}

// The blend is the truncated mean: (20 + 100) / 2 = 60, and (0 + 43) / 2 = 21. Garbage matches no
// field, so state and rate both count as 0 and 30 becomes 15. Above 100 the record is not used at
// all. A missing record is treated as state 4.
INSTANTIATE_TEST_SUITE_P(
    States, Mix,
    ::testing::Values(
        MixCase{"Downloading", "Stat:0,DownladRate:42", 0, 21, nullptr},
        MixCase{"InstallStep", "Stat:0,DownladRate:100", 20, 60, nullptr},
        MixCase{"Done", "Stat:0,DownladRate:100", 100, 100, nullptr},
        MixCase{"RoundsDown", "Stat:0,DownladRate:43", 0, 21, nullptr},
        MixCase{"Started", "Stat:1,DownladRate:0", 0, 0, nullptr},
        MixCase{"Garbage", "nonsense", 30, 15, nullptr},
        MixCase{"FailureAbove100Unblended", "Stat:0,DownladRate:100", 101, 101, nullptr},
        MixCase{"Above100Unblended", "Stat:0,DownladRate:100", 150, 150, nullptr},
        MixCase{"Missing", nullptr, 20, 101, "Download failed err is[4]\n"},
        MixCase{"TooSmall", "Stat:2,DownladRate:100", 0, 101, "Download failed err is[2]\n"},
        MixCase{"Failed", "Stat:4,DownladRate:37", 0, 101, "Download failed err is[4]\n"}),
    CaseName());

/* The full package fetched after a delta: its download goes on from the top
 * of the band the delta's download filled, and never reaches the first value
 * of an installation. (Each test runs in a process of its own.) */
TEST_F(Rate, SecondDownloadGoesOnAboveTheFirst)
{
    ConfigureDownload();
    WriteAll(UPDATE_TMP_PACKET, "package");
    // Switches to the second band, so it must come before the steps.
    UPDATE_SetRateRefetch();
    // While the value is 0 the results match 50 + rate * 9 / 100 rounded down: 50 gives 54, 99
    // gives 58 and 100 gives 59. From value 20 on they are the ordinary mean again, (20 + 100) / 2
    // = 60, so the sequence never falls.
    const struct
    {
        const char *pszRecord;
        uint32_t uiValue;
        uint32_t uiPublished;
    } astStep[] = {{"Stat:1,DownladRate:0", 0, 50},    {"Stat:0,DownladRate:50", 0, 54},
                   {"Stat:0,DownladRate:99", 0, 58},   {"Stat:0,DownladRate:100", 0, 59},
                   {"Stat:0,DownladRate:100", 20, 60}, {"Stat:0,DownladRate:100", 100, 100}};
    for (const auto &st : astStep)
    {
        WriteRecord(st.pszRecord);
        UPDATE_SetRate(st.uiValue);
        EXPECT_EQ(std::to_string(st.uiPublished), ReadAll(UPDATE_RATE_FILE)) << st.pszRecord;
    }
    Finish();
}

TEST_F(Rate, UnreadableDownloadFileFails)
{
    ConfigureDownload();
    int iSock = BindSocketAt(UPDATE_DOWNLOAD_FILE);
    UPDATE_SetRate(40);
    Finish();
    close(iSock);
    EXPECT_EQ("101", ReadAll(UPDATE_RATE_FILE));
    // The first message has no line end of its own, so the second follows it directly. State 5
    // stands for a record that exists but cannot be used, unlike 4 for a missing one.
    EXPECT_NE(std::string::npos, strOut.find("failed to openDownload failed err is[5]\n"))
        << strOut;
    // The socket node is removed like an ordinary record.
    EXPECT_FALSE(Exists(UPDATE_DOWNLOAD_FILE));
}

/* Records this program cannot have written are no progress: the download
 * state is unknown, so the next step publishes the failure instead of a
 * blended value (without the test, 250 would publish 155, above 99: the main
 * thread would take the update for done while partitions are written). */
enum ForeignKind
{
    FOREIGN_LOCAL_USER, /* planted by another user in the shared /tmp */
    FOREIGN_GROUP_WRITABLE,
    FOREIGN_OTHERS_WRITABLE,
    FOREIGN_LINK, /* a link to a record that would pass */
    FOREIGN_DIRECTORY,
    FOREIGN_RATE_ABOVE_100,
};

struct ForeignCase
{
    const char *pszName;
    ForeignKind enKind;
    const char *pszRecord;
    friend void PrintTo(const ForeignCase &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class ForeignRecord : public Rate, public ::testing::WithParamInterface<ForeignCase>
{
};

TEST_P(ForeignRecord, IsNoProgress)
{
    const ForeignCase &c = GetParam();
    ConfigureDownload();
    switch (c.enKind)
    {
    case FOREIGN_LOCAL_USER:
        // Creates the file as user and group 65534 with no further groups, so the record has a
        // different owner. The text is passed as $1, which keeps the shell from interpreting it.
        ASSERT_EQ(0, SANDBOX_Exec({"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534",
                                   "--clear-groups", "/bin/sh", "-c",
                                   "printf %s \"$1\" >" UPDATE_DOWNLOAD_FILE, "sh", c.pszRecord}));
        break;
    case FOREIGN_GROUP_WRITABLE:
    case FOREIGN_OTHERS_WRITABLE:
        WriteRecord(c.pszRecord);
        // Starts from an acceptable 0644 and adds a single write bit, 0664 for the group or 0646
        // for others, so each row tests one bit.
        ASSERT_EQ(0, chmod(UPDATE_DOWNLOAD_FILE, c.enKind == FOREIGN_GROUP_WRITABLE ? 0664 : 0646));
        break;
    case FOREIGN_LINK:
        // The target has the right owner, mode and content, so only the link itself can be the
        // reason for the refusal.
        WriteAll("/tmp/record", c.pszRecord);
        ASSERT_EQ(0, chmod("/tmp/record", 0644));
        ASSERT_EQ(0, symlink("/tmp/record", UPDATE_DOWNLOAD_FILE));
        break;
    case FOREIGN_DIRECTORY:
        ASSERT_EQ(0, mkdir(UPDATE_DOWNLOAD_FILE, 0755));
        break;
    case FOREIGN_RATE_ABOVE_100:
        // Owner and mode are as they should be here; only the rate is out of range.
        WriteRecord(c.pszRecord);
        break;
    }
    // An accepted record with rate 100 would give (60 + 100) / 2 = 80, so 101 clearly shows that
    // the record was not used.
    UPDATE_SetRate(60);
    Finish();
    EXPECT_EQ("101", ReadAll(UPDATE_RATE_FILE)) << strOut;
    EXPECT_EQ(-1, g_stStatus.iErrCode);
    EXPECT_NE(std::string::npos, strOut.find("Download failed err is[5]\n")) << strOut;
    // Removes the target of the link; in the other rows there is no such file.
    unlink("/tmp/record");
}

INSTANTIATE_TEST_SUITE_P(
    Records, ForeignRecord,
    ::testing::Values(
        ForeignCase{"LocalUser", FOREIGN_LOCAL_USER, "Stat:0,DownladRate:100"},
        ForeignCase{"GroupWritable", FOREIGN_GROUP_WRITABLE, "Stat:0,DownladRate:100"},
        ForeignCase{"OthersWritable", FOREIGN_OTHERS_WRITABLE, "Stat:0,DownladRate:100"},
        ForeignCase{"Link", FOREIGN_LINK, "Stat:0,DownladRate:100"},
        ForeignCase{"Directory", FOREIGN_DIRECTORY, ""},
        ForeignCase{"RateAbove100", FOREIGN_RATE_ABOVE_100, "Stat:0,DownladRate:250"}),
    CaseName());

/* The record the program writes stays its own, whatever the umask: another
 * user cannot rewrite it during the update. */
TEST_F(Rate, LocalUserCannotRewriteTheRecord)
{
    ConfigureDownload();
    ASSERT_EQ(0, UPDATE_InitDownloadStat(&g_stDownload));
    // The init has cleared the URL, so the download has to be configured a second time for the
    // blend.
    ConfigureDownload();
    // The exit status is not checked, because the write is meant to be denied; the content read
    // next shows whether it was.
    SANDBOX_Exec({"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                  "/bin/sh", "-c", "printf Stat:0,DownladRate:250 >" UPDATE_DOWNLOAD_FILE});
    EXPECT_EQ("Stat:1,DownladRate:0", ReadAll(UPDATE_DOWNLOAD_FILE));
    UPDATE_SetRate(60);
    // The record still says rate 0 in the started state, which is no failure: (60 + 0) / 2 = 30.
    EXPECT_EQ("30", ReadAll(UPDATE_RATE_FILE));
}

TEST_F(Rate, GetDownloadStat)
{
    // Start values that no result below has, so an output that was not written is noticed.
    uint32_t uiRate = 9;
    uint32_t uiStat = 9;
    UPDATE_GetDownloadStat(&uiRate, &uiStat);
    EXPECT_EQ(0u, uiRate);
    EXPECT_EQ(DOWNLOAD_STAT_FAILED, uiStat) << "missing file";

    // The rate field is missing here, and its output must be 0, not whatever the caller had in the
    // variable.
    WriteRecord("Stat:2");
    UPDATE_GetDownloadStat(&uiRate, &uiStat);
    EXPECT_EQ(0u, uiRate) << "an unmatched field stays 0";
    EXPECT_EQ(2u, uiStat);

    // bind() fails if the path already exists, so the record has to go first.
    unlink(UPDATE_DOWNLOAD_FILE);
    int iSock = BindSocketAt(UPDATE_DOWNLOAD_FILE);
    // Two different values, so that swapped outputs would show as well.
    uiRate = 9;
    uiStat = 8;
    UPDATE_GetDownloadStat(&uiRate, &uiStat);
    close(iSock);
    EXPECT_EQ(9u, uiRate) << "unreadable file: outputs unchanged";
    EXPECT_EQ(8u, uiStat);
}

TEST_F(Rate, InitResetsContextAndWritesStart)
{
    EXPECT_EQ(-1, UPDATE_InitDownloadStat(nullptr));
    UPDATE_DOWNLOAD_S stDl;
    // Fills the context with non-zero bytes, so a field the init forgets keeps them and fails a
    // check below.
    memset(&stDl, 0x5a, sizeof(stDl));
    // Longer than the start record, so a write without truncation would leave part of this tail
    // behind.
    WriteAll(UPDATE_DOWNLOAD_FILE, "Stat:0,DownladRate:100 and a longer tail");
    EXPECT_EQ(0, UPDATE_InitDownloadStat(&stDl));
    Finish();
    EXPECT_NE(std::string::npos, strOut.find("Invalid param."));
    EXPECT_EQ(DOWNLOAD_STAT_START, stDl.uiStat);
    EXPECT_EQ(0u, stDl.uiRate);
    // Compares the whole array, since a check of the string alone would stop at the first zero
    // byte.
    EXPECT_EQ(std::string(sizeof(stDl.szUrl), '\0'), std::string(stDl.szUrl, sizeof(stDl.szUrl)));
    EXPECT_EQ(std::string(sizeof(stDl.szFile), '\0'),
              std::string(stDl.szFile, sizeof(stDl.szFile)));
    EXPECT_EQ("Stat:1,DownladRate:0", ReadAll(UPDATE_DOWNLOAD_FILE));
    EXPECT_FALSE(Exists(UPDATE_RATE_FILE)) << "no progress published by the init";
}

TEST_F(Rate, InitModeAndSyncWrites)
{
    ASSERT_EQ(0, UPDATE_InitDownloadStat(&g_stDownload));
    EXPECT_EQ(0644u, ModeOf(UPDATE_DOWNLOAD_FILE)) << "read by all, written by the updater alone";
}

TEST_F(Rate, SetReplacesWholeRecordAndPublishes)
{
    ConfigureDownload();
    g_stDownload.uiStat = DOWNLOAD_STAT_OK;
    g_stDownload.uiRate = 100;
    // Writes the record from the global context and then publishes progress 0 blended with it: (0
    // + 100) / 2 = 50.
    ASSERT_EQ(0, UPDATE_SetDownloadStat());
    EXPECT_EQ("Stat:0,DownladRate:100", ReadAll(UPDATE_DOWNLOAD_FILE));
    EXPECT_EQ("50", ReadAll(UPDATE_RATE_FILE));

    // The new record is two characters shorter than the old one, which must not leave digits
    // behind; 5 / 2 is published as 2.
    g_stDownload.uiRate = 5;
    ASSERT_EQ(0, UPDATE_SetDownloadStat());
    EXPECT_EQ("Stat:0,DownladRate:5", ReadAll(UPDATE_DOWNLOAD_FILE));
    EXPECT_EQ("2", ReadAll(UPDATE_RATE_FILE));
    EXPECT_EQ(2, g_stStatus.iRate);
}

TEST_F(Rate, SetFailureStateRemovesDownload)
{
    ConfigureDownload();
    WriteAll(UPDATE_TMP_PACKET, "partial");
    g_stDownload.uiStat = DOWNLOAD_STAT_FAILED;
    g_stDownload.uiRate = 37;
    // The result speaks of writing the record, not of the download, so it is 0 here. The
    // publishing step then reads state 4 back and removes both files.
    ASSERT_EQ(0, UPDATE_SetDownloadStat());
    Finish();
    EXPECT_EQ("101", ReadAll(UPDATE_RATE_FILE));
    EXPECT_EQ(-1, g_stStatus.iErrCode);
    EXPECT_FALSE(Exists(UPDATE_TMP_PACKET));
    EXPECT_FALSE(Exists(UPDATE_DOWNLOAD_FILE));
    EXPECT_NE(std::string::npos, strOut.find("Download failed err is[4]\n"));
}

TEST_F(Rate, LockBusyWritesNothing)
{
    WriteAll(UPDATE_DOWNLOAD_FILE, "Stat:0,DownladRate:77");
    ASSERT_EQ(0, chmod(UPDATE_DOWNLOAD_FILE, 0644)) << "the updater's own record";
    /* A second open file description: its lock conflicts with ours even in
     * the same process, as another reader's or writer's would. */
    int iHolder = open(UPDATE_DOWNLOAD_FILE, O_RDONLY);
    // The lock is held through the call below, so the function must try for it without waiting, or
    // this test would never end.
    ASSERT_EQ(0, flock(iHolder, LOCK_EX));
    g_stDownload.uiStat = DOWNLOAD_STAT_OK;
    g_stDownload.uiRate = 3;
    // A busy lock is no error: the new record is skipped and the call still returns 0.
    EXPECT_EQ(0, UPDATE_SetDownloadStat());
    close(iHolder);
    EXPECT_EQ("Stat:0,DownladRate:77", ReadAll(UPDATE_DOWNLOAD_FILE))
        << "the holder's record stays whole";
    // No URL is configured in this test, so the 0 is published as it is and the 77 in the record
    // plays no part.
    EXPECT_EQ("0", ReadAll(UPDATE_RATE_FILE)) << "progress 0 is still published";
}

/* The download file cannot be opened (a directory) or written (a file of
 * ours on a full file system, bound at the name). */
struct WriteFailCase
{
    const char *pszName;
    bool bDirectory;
    const char *pszMessage;
    friend void PrintTo(const WriteFailCase &c, std::ostream *pOs)
    {
        *pOs << c.pszName;
    }
};

class DownloadWriteFails : public Rate, public ::testing::WithParamInterface<WriteFailCase>
{
  protected:
    bool bFilled = false;
    void SetUp() override
    {
        Rate::SetUp();
        if (GetParam().bDirectory)
        {
            ASSERT_EQ(0, mkdir(UPDATE_DOWNLOAD_FILE, 0755));
        }
        else
        {
            /* The record is written beside its name and renamed onto it: a
             * full /tmp makes the write fail (the log is in /var). */
            ASSERT_EQ(0, system("mount -t tmpfs -o size=4k full " UPDATE_TMP_DIR
                                " && head -c 4096 /dev/zero > " UPDATE_TMP_DIR "/fill"));
            bFilled = true;
        }
    }
    /* Before the capture of the console (a file in /tmp) is read. */
    void Unfill()
    {
        if (bFilled)
        {
            EXPECT_EQ(0, umount(UPDATE_TMP_DIR));
            bFilled = false;
        }
    }
    void TearDown() override
    {
        Unfill();
        Rate::TearDown();
    }
};

TEST_P(DownloadWriteFails, InitAndSetReport)
{
    UPDATE_DOWNLOAD_S stDl = {};
    EXPECT_EQ(-1, UPDATE_InitDownloadStat(&stDl));
    EXPECT_EQ(-1, UPDATE_SetDownloadStat());
    EXPECT_FALSE(Exists(UPDATE_RATE_FILE)) << "nothing published after a failed write";
    Unfill();
    Finish();
    EXPECT_EQ(2, CountOf(strOut, GetParam().pszMessage)) << strOut;
}

INSTANTIATE_TEST_SUITE_P(Files, DownloadWriteFails,
                         ::testing::Values(WriteFailCase{"CannotOpen", true, "failed to open"},
                                           WriteFailCase{"CannotWrite", false, "failed to write"}),
                         CaseName());

} // namespace
