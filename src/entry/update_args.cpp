#include "entry/update_args.h"

#include <stdio.h>
#include <string.h>

#include "entry/update_log.h"
#include "flash/board.h"
#include "flash/update_item_table.h"
#include "sys/update_str.h"

namespace
{

// Separates what a word does from its spelling, so -version, -ver and -v share one case in
// ArgsApply.
enum ARG_ACTION_E
{
    ARG_VERSION,
    ARG_INNER,
    ARG_DEBUG,
    ARG_HELP,
    ARG_TFTP,
    ARG_FTP,
    ARG_LOCAL,
    ARG_SKYHOLD,
    ARG_CHECK,
    ARG_REBOOT,
    ARG_WAIT,
    ARG_FORCE,
    ARG_PATH,
    ARG_ITEM,
    ARG_LOOP,
    ARG_USER,
    ARG_PASSWORD,
    ARG_FIX,
    ARG_FIX0,
    ARG_FIX1,
};

// A row whose case in ArgsApply copies pszValue must have bValue set, because the parser passes a
// null pointer otherwise.
struct ARG_ROW_S
{
    const char *pszWord;
    ARG_ACTION_E enAction;
    int bValue;      /* takes the next word as its value */
    int bMode;       /* suppresses UPDATE_ITEM_UPDATER */
    uint32_t uiBits; /* item bits of an item word */
};

/* In the order in which the words are compared. */
const ARG_ROW_S s_astArgs[] = {
    {"-version", ARG_VERSION, 0, 1, 0},
    {"-ver", ARG_VERSION, 0, 1, 0},
    {"-v", ARG_VERSION, 0, 1, 0},
    {"-i", ARG_INNER, 0, 1, 0},
    {"-innerversion", ARG_INNER, 0, 1, 0},
    {"-d", ARG_DEBUG, 0, 0, 0},
    {"-debug", ARG_DEBUG, 0, 0, 0},
    {"-help", ARG_HELP, 0, 1, 0},
    {"-h", ARG_HELP, 0, 1, 0},
    {"-tftp", ARG_TFTP, 1, 0, 0},
    {"-ftp", ARG_FTP, 1, 0, 0},
    {"-local", ARG_LOCAL, 1, 0, 0},
    {"-skyhold", ARG_SKYHOLD, 1, 0, 0},
    {"-check", ARG_CHECK, 0, 0, 0},
    {"-c", ARG_CHECK, 0, 0, 0},
    {"-reboot", ARG_REBOOT, 0, 0, 0},
    {"-r", ARG_REBOOT, 0, 0, 0},
    {"-wait", ARG_WAIT, 0, 0, 0},
    {"-w", ARG_WAIT, 0, 0, 0},
    {"-force", ARG_FORCE, 0, 0, 0},
    {"-f", ARG_FORCE, 0, 0, 0},
    {"-path", ARG_PATH, 1, 0, 0},
    {"-P", ARG_PATH, 1, 0, 0},
    {"program", ARG_ITEM, 0, 0, UPDATE_ITEM_PROGRAM},
    {"program.img", ARG_ITEM, 0, 0, UPDATE_ITEM_PROGRAM},
    {"u-boot", ARG_ITEM, 0, 0, UPDATE_ITEM_UBOOT},
    {"u-boot.bin", ARG_ITEM, 0, 0, UPDATE_ITEM_UBOOT},
    {"uboot", ARG_ITEM, 0, 0, UPDATE_ITEM_UBOOT},
    {"uImage", ARG_ITEM, 0, 0, UPDATE_ITEM_KERNEL},
    {"config", ARG_ITEM, 0, 0, UPDATE_ITEM_CONFIG},
    {"config.img", ARG_ITEM, 0, 0, UPDATE_ITEM_CONFIG},
    {"activex", ARG_ITEM, 0, 0, UPDATE_ITEM_ACTIVEX},
    {"activex.img", ARG_ITEM, 0, 0, UPDATE_ITEM_ACTIVEX},
    {"tvconfig", ARG_ITEM, 0, 0, UPDATE_ITEM_TVCONFIG},
    {"tvconfig.img", ARG_ITEM, 0, 0, UPDATE_ITEM_TVCONFIG},
    {"slaveuboot", ARG_ITEM, 0, 0, UPDATE_ITEM_SLAVE_UBOOT},
    {"slavekernel", ARG_ITEM, 0, 0, UPDATE_ITEM_SLAVE_KERNEL},
    {"slaveprogram", ARG_ITEM, 0, 0, UPDATE_ITEM_SLAVE_PROGRAM},
    {UPDATE_ITEM_ALL_WORD, ARG_ITEM, 0, 0, UPDATE_ITEM_ALL},
    {"-loop", ARG_LOOP, 0, 1, 0},
    {"-u", ARG_USER, 1, 0, 0},
    {"-username", ARG_USER, 1, 0, 0},
    {"-p", ARG_PASSWORD, 1, 0, 0},
    {"-password", ARG_PASSWORD, 1, 0, 0},
    {"-fix", ARG_FIX, 0, 0, 0},
    {"0", ARG_FIX0, 0, 0, 0},
    {"1", ARG_FIX1, 0, 0, 0},
};

struct FIRST_WORD_S
{
    const char *pszWord;
    int iMin; /* accepted argument counts, program name included */
    int iMax;
};

/* The most words of a -skyhold command line, the program's name included:
 * "-skyhold", the URL, one item word and at most six words more. */
#define ARGS_SKYHOLD_MAX_WORDS 10

const FIRST_WORD_S s_astFirstWord[] = {
    {"-tftp", 4, 10},
    {"-ftp", 4, 14},
    {"-web", 3, 0x7fffffff},
    {"-local", 3, 0x7fffffff},
    {"-skyhold", 4, ARGS_SKYHOLD_MAX_WORDS},
    {"-fix", 3, 3},
};

// Compares whole words and case, which keeps -P (path) apart from -p (password).
const ARG_ROW_S *ArgsFind(const char *pszWord)
{
    for (const ARG_ROW_S &stRow : s_astArgs)
    {
        if (strcmp(stRow.pszWord, pszWord) == 0)
        {
            return &stRow;
        }
    }
    return nullptr;
}

// ForceFlag, FixFlag, FixValue and szUrl are not written here, so a new request must come in
// zeroed; UPDATE_Main gets it from calloc.
void ArgsSetDefaults(UPDATE_REQUEST_S *pstReq)
{
    pstReq->UpdateType = 0;
    pstReq->InfoType = INFO_TYPE_HELP;
    pstReq->TransType = TRANS_TYPE_TFTP;
    pstReq->RebootFlag = 1;
    pstReq->DebugFlag = 0;
    pstReq->PathFlag = 0;
    pstReq->CheckFlag = 0;
    memset(pstReq->szRemote, 0, sizeof(pstReq->szRemote) - 1);
    UPDATE_StrCopy(pstReq->szUser, sizeof(pstReq->szUser), UPDATE_DEFAULT_USER);
    UPDATE_StrCopy(pstReq->szPassword, sizeof(pstReq->szPassword), UPDATE_DEFAULT_PASSWORD);
    memset(pstReq->szPath, 0, sizeof(pstReq->szPath) - 1);
}

// A first word without a row passes with any count. A count out of range ends the parsing before
// any word is applied.
int ArgsFirstWordOk(int iArgc, char *const apszArgv[])
{
    if (iArgc < 2)
    {
        return 1;
    }
    for (const FIRST_WORD_S &stRow : s_astFirstWord)
    {
        if (strcmp(stRow.pszWord, apszArgv[1]) == 0)
        {
            return iArgc >= stRow.iMin && iArgc <= stRow.iMax;
        }
    }
    return 1;
}

// The version, inner version and help actions clear UpdateType, so word order matters: "all -v"
// ends with no item selected, while "-v all" keeps the items that the board supports.
void ArgsApply(const ARG_ROW_S *pstRow, const char *pszValue, UPDATE_REQUEST_S *pstReq)
{
    switch (pstRow->enAction)
    {
    case ARG_VERSION:
        pstReq->UpdateType = 0;
        pstReq->InfoType = INFO_TYPE_VERSION;
        break;
    case ARG_INNER:
        pstReq->UpdateType = 0;
        pstReq->InfoType = INFO_TYPE_INNER;
        break;
    case ARG_DEBUG:
        pstReq->DebugFlag = 1;
        break;
    case ARG_HELP:
        pstReq->UpdateType = 0;
        pstReq->InfoType = INFO_TYPE_HELP;
        break;
    case ARG_TFTP:
        pstReq->TransType = TRANS_TYPE_TFTP;
        UPDATE_StrCopy(pstReq->szRemote, sizeof(pstReq->szRemote), pszValue);
        break;
    case ARG_FTP:
        pstReq->TransType = TRANS_TYPE_FTP;
        UPDATE_StrCopy(pstReq->szRemote, sizeof(pstReq->szRemote), pszValue);
        break;
    case ARG_LOCAL:
        pstReq->TransType = TRANS_TYPE_LOCAL;
        // Switches the reboot back on, so -wait has an effect only when it comes after -local.
        pstReq->RebootFlag = 1;
        pstReq->PathFlag = 1;
        UPDATE_StrCopy(pstReq->szPath, sizeof(pstReq->szPath), pszValue);
        break;
    case ARG_SKYHOLD:
        pstReq->TransType = TRANS_TYPE_CLOUD;
        UPDATE_StrCopy(pstReq->szUrl, sizeof(pstReq->szUrl), pszValue);
        break;
    case ARG_CHECK:
        pstReq->CheckFlag = 1;
        break;
    case ARG_REBOOT:
        pstReq->RebootFlag = 1;
        break;
    case ARG_WAIT:
        pstReq->RebootFlag = 0;
        break;
    case ARG_FORCE:
        pstReq->ForceFlag = 1;
        break;
    case ARG_PATH:
        pstReq->PathFlag = 1;
        UPDATE_StrCopy(pstReq->szPath, sizeof(pstReq->szPath), pszValue);
        break;
    case ARG_ITEM:
        // Items that the board lacks drop out silently: a mask of 0x0003 cuts "all" (0x00a3) down
        // to 0x0003. The bits are OR-ed in, so several item words add up and a repeated one
        // changes nothing.
        pstReq->UpdateType =
            (uint16_t)(pstReq->UpdateType | (g_pstBoard->uiItemMask & pstRow->uiBits));
        break;
    case ARG_LOOP:
        break;
    case ARG_USER:
        UPDATE_StrCopy(pstReq->szUser, sizeof(pstReq->szUser), pszValue);
        break;
    case ARG_PASSWORD:
        UPDATE_StrCopy(pstReq->szPassword, sizeof(pstReq->szPassword), pszValue);
        break;
    case ARG_FIX:
        pstReq->FixFlag = 1;
        break;
    case ARG_FIX0:
        pstReq->FixValue = 0;
        break;
    case ARG_FIX1:
        pstReq->FixValue = 1;
        break;
    }
}

/* A command line the parser cannot represent: the request goes back to its
 * defaults and the pass-through text is emptied, so the relaunch path finds
 * no server and shows the usage text. */
int ArgsRefuse(UPDATE_REQUEST_S *pstReq, char *pszPassThrough)
{
    ArgsSetDefaults(pstReq);
    memset(pszPassThrough, 0, UPDATE_PATH_LEN);
    return -1;
}

} // namespace

// After unknown words the result is -1 but the request is still filled in, so the caller can use
// it together with the pass-through text. pszPassThrough must have UPDATE_PATH_LEN bytes and
// already hold a terminated string, because words are appended to it.
int UPDATE_ParseArgs(int iArgc, char *const apszArgv[], UPDATE_REQUEST_S *pstReq,
                     char *pszPassThrough)
{
    int bMode = 0;
    int bUnknown = 0;

    ArgsSetDefaults(pstReq);
    if (!ArgsFirstWordOk(iArgc, apszArgv))
    {
        return -1;
    }

    for (int i = 1; i < iArgc; i++)
    {
        const ARG_ROW_S *pstRow = ArgsFind(apszArgv[i]);
        if (pstRow == nullptr)
        {
            /* The pass-through text is blank-separated: such a word would reach
             * the package's updater as other words, or as none. */
            if (apszArgv[i][0] == '\0' || strchr(apszArgv[i], ' ') != nullptr)
            {
                UPDATE_LOG("unknown word '%s' cannot be passed on\n", apszArgv[i]);
                return ArgsRefuse(pstReq, pszPassThrough);
            }
            if (UPDATE_StrAppend(pszPassThrough, UPDATE_PATH_LEN, "%s ", apszArgv[i]) != 0)
            {
                UPDATE_LOG("too many unknown words on the command line\n");
                return ArgsRefuse(pstReq, pszPassThrough);
            }
            // The remaining words are still parsed, so options behind an unknown word take effect
            // too.
            bUnknown = 1;
            continue;
        }
        const char *pszValue = nullptr;
        if (pstRow->bValue)
        {
            if (i + 1 >= iArgc)
            {
                UPDATE_LOG("option %s needs a value\n", apszArgv[i]);
                return ArgsRefuse(pstReq, pszPassThrough);
            }
            // The value is taken without a lookup, even if it is a known word: in "-u all" the
            // word "all" becomes the user name and selects no item.
            pszValue = apszArgv[++i];
        }
        bMode |= pstRow->bMode;
        ArgsApply(pstRow, pszValue, pstReq);
    }

    if (!bMode)
    {
        // With "all" on a board that has all its items, 0x00a3 becomes 0x00e3. The bit also keeps
        // UpdateType non-zero when the board supports none of the named items, so UPDATE_Main does
        // not mistake an update for an information request.
        pstReq->UpdateType = (uint16_t)(pstReq->UpdateType | UPDATE_ITEM_UPDATER);
    }
    return bUnknown ? -1 : 0;
}

// Steps over value words as UPDATE_ParseArgs does, so that a value spelled like an option is not
// misread: in "update -u -p -p abc" word 2 is the user name and the result is 4.
int UPDATE_FindPasswordWord(int iArgc, char *const apszArgv[])
{
    for (int i = 1; i < iArgc; i++)
    {
        const ARG_ROW_S *pstRow = ArgsFind(apszArgv[i]);
        if (pstRow == nullptr || !pstRow->bValue)
        {
            continue;
        }
        if (pstRow->enAction == ARG_PASSWORD && i + 1 < iArgc)
        {
            return i + 1;
        }
        i++; /* skip the value word */
    }
    return -1;
}

void UPDATE_Usage(void)
{
    static const char *const s_apszHead[] = {
        "update software of device.\n",
        "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n",
        "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n",
        "PROTOCOL:",
        "        -tftp           load remote file with tftp protocol",
        "        -ftp            load remote file with  ftp protocol",
        "        -local          load file from local path",
        "        -skyhold        load file from cloud",
        "FILE:",
        "        all             update uImage, program and webctrl of device",
        "        uImage          update uImage  of device",
        "        program         update program of device",
        "        config          update config of device",
        "        u-boot          update u-boot  of device",
        "        activex         update activex and logo of device",
    };
    static const struct
    {
        uint32_t uiBit;
        const char *pszLine;
    } s_astSlave[] = {
        {UPDATE_ITEM_SLAVE_UBOOT, "        slaveuboot      update slave uboot of device"},
        {UPDATE_ITEM_SLAVE_KERNEL, "        slavekernel     update slave kernel of device"},
        {UPDATE_ITEM_SLAVE_PROGRAM, "        slaveprogram    update slave program of device"},
    };
    static const char *const s_apszTail[] = {
        "OPTION:",
        "        -username ftp username to be used",
        "        -password ftp password to be used",
        "        -reboot   reboot  device after update",
        "        -wait     not reboot device after update",
        "        -force    force update and ignore version",
        "        -path     path of files in tftp or ftp server",
        "        -help     print help",
    };

    printf("Update %s\n", UPDATE_VERSION);
    for (const char *pszLine : s_apszHead)
    {
        printf("%s\n", pszLine);
    }
    for (const auto &stSlave : s_astSlave)
    {
        if (g_pstBoard->uiItemMask & stSlave.uiBit)
        {
            printf("%s\n", stSlave.pszLine);
        }
    }
    for (const char *pszLine : s_apszTail)
    {
        printf("%s\n", pszLine);
    }
    fflush(stdout);
}

// Transfers other than local, cloud and type 2 need a numeric address in szRemote. An empty one
// brings up the usage text, a malformed one is only logged.
int UPDATE_CheckRemote(const UPDATE_REQUEST_S *pstReq)
{
    if (pstReq->TransType == TRANS_TYPE_LOCAL || pstReq->TransType == TRANS_TYPE_CLOUD ||
        pstReq->TransType == 2)
    {
        return 0;
    }
    if (pstReq->szRemote[0] == '\0')
    {
        UPDATE_Usage();
        return -1;
    }
    if (UPDATE_CheckIpAddr(pstReq->szRemote) == 0)
    {
        return 0;
    }
    UPDATE_LOG("invalid remote address: %s\n", pstReq->szRemote);
    return -1;
}

// Counts the digits of each group and the dots between groups; the digits are not converted to
// numbers.
int UPDATE_CheckIpAddr(const char *pszAddr)
{
    int iDots = 0;
    int iGroup = 0;

    for (const char *p = pszAddr; *p != '\0'; p++)
    {
        if (*p == '.')
        {
            // A dot closes a group, which must have one to three digits by now: "1..2" fails at
            // its second dot.
            if (iGroup == 0 || iGroup > 3)
            {
                UPDATE_LOG("ip address  error(j)\n");
                return -1;
            }
            iDots++;
            iGroup = 0;
        }
        else if (*p >= '0' && *p <= '9')
        {
            iGroup++;
        }
        else
        {
            return -1;
        }
    }
    if (iDots == 3 && iGroup >= 1 && iGroup <= 3)
    {
        return 0;
    }
    UPDATE_LOG("ip address  error(i)\n");
    return -1;
}

void UPDATE_AppendItemName(uint32_t uiItem, int bFlag, char *pszText)
{
    const UPDATE_ITEM_ROW_S *pstRow = UPDATE_ItemRow(uiItem);
    const char *pszWord = (pstRow != nullptr) ? pstRow->pszWord : nullptr;

    /* Without a word of its own the item set goes out as the complete set,
     * unless bFlag asks for nothing then. */
    if (uiItem == UPDATE_ITEM_ALL || (pszWord == nullptr && !bFlag))
    {
        pszWord = UPDATE_ITEM_ALL_WORD;
    }
    if (pszWord != nullptr)
    {
        UPDATE_StrAppend(pszText, UPDATE_PATH_LEN, "%s ", pszWord);
    }
}

// Each option brings its own leading blank, whereas UPDATE_AppendItemName and UPDATE_EncodePara
// put the blank behind. Any usReboot other than 1 gives -w.
void UPDATE_AppendOptions(uint16_t usForce, uint16_t usReboot, char *pszText)
{
    if (usForce == 1)
    {
        UPDATE_StrAppend(pszText, UPDATE_PATH_LEN, " -f");
    }
    UPDATE_StrAppend(pszText, UPDATE_PATH_LEN, usReboot == 1 ? " -r" : " -w");
}

// Appends to pszOut, which must already hold a terminated string. UpdateType 0x00e3, ForceFlag 1,
// RebootFlag 0 and the pass-through text "x " add "all -f -w x ".
void UPDATE_EncodePara(const UPDATE_REQUEST_S *pstReq, const char *pszPassThrough, char *pszOut)
{
    // The parser's updater bit has to go first: 0x00e3 becomes 0x00a3, which is recognised as the
    // complete set. The flag 1 makes an item set without a word add nothing.
    UPDATE_AppendItemName(pstReq->UpdateType & ~UPDATE_ITEM_UPDATER, 1, pszOut);
    if (pstReq->ForceFlag == 1)
    {
        UPDATE_StrAppend(pszOut, UPDATE_PATH_LEN, "-f ");
    }
    // Only -w is written, because a reboot is already the parser's default.
    if (pstReq->RebootFlag == 0)
    {
        UPDATE_StrAppend(pszOut, UPDATE_PATH_LEN, "-w ");
    }
    // The "%s" keeps percent signs in the collected words from being read as format directives.
    UPDATE_StrAppend(pszOut, UPDATE_PATH_LEN, "%s", pszPassThrough);
}
