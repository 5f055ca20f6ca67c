/*
 * Checks a package file, or the images planned for one, against the selected board and reports the
 * first problem it meets with an exit status. MKPKG_CheckPackage runs the chain on a file: read
 * the table, see that the sub-images end inside the file, check the public version from the head,
 * then compare the entries with the board. A step runs only when those before it passed. The ELF
 * walk stands apart: it only leads to a warning and does not change the status.
 */
#include "mkpkg_check.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mkpkg_board.h"
#include "mkpkg_cli.h"
#include "mkpkg_error.h"
#include "mkpkg_pack.h"
#include "mkpkg_path.h"
#include "mkpkg_text.h"
#include "package/update_delta.h"

namespace
{

/* What the section headers of an ELF program say about stripping. */
struct ELF_SECTIONS_S
{
    uint64_t ullRemovable = 0; /* bytes strip takes away: tables, debug data, their headers */
    bool bSymtab = false;
    bool bDebug = false;
};

/* One section header, read as a 64-bit one whatever the class. */
struct ELF_SECTION_S
{
    uint32_t uiName, uiType;
    uint64_t ullOffset, ullSize;
};

bool ElfReadSection(int fd, uint64_t ullAt, bool b64, ELF_SECTION_S *pstSec)
{
    Elf64_Shdr st64;
    Elf32_Shdr st32;
    // A short read fails like an error does, so a section table running past the end of the file
    // does not yield a half-filled header.
    if (b64 ? pread(fd, &st64, sizeof(st64), (off_t)ullAt) != (ssize_t)sizeof(st64)
            : pread(fd, &st32, sizeof(st32), (off_t)ullAt) != (ssize_t)sizeof(st32))
    {
        return false;
    }
    *pstSec = b64 ? ELF_SECTION_S{st64.sh_name, st64.sh_type, st64.sh_offset, st64.sh_size}
                  : ELF_SECTION_S{st32.sh_name, st32.sh_type, st32.sh_offset, st32.sh_size};
    return true;
}

/* Walks the section headers of the little-endian ELF file at ullBase. */
bool ElfSections(int fd, uint64_t ullBase, ELF_SECTIONS_S *pstOut)
{
    Elf64_Ehdr st64;
    Elf32_Ehdr st32;
    if (pread(fd, &st64, sizeof(st64), (off_t)ullBase) < (ssize_t)sizeof(st32) ||
        memcmp(st64.e_ident, ELFMAG, SELFMAG) != 0 || st64.e_ident[EI_DATA] != ELFDATA2LSB)
    {
        return false;
    }
    bool b64 = st64.e_ident[EI_CLASS] == ELFCLASS64;
    // Both classes begin with the same e_ident, so one read serves both, and the shorter 32-bit
    // header is taken from the same bytes.
    memcpy(&st32, &st64, sizeof(st32));
    // e_shoff counts from the start of the ELF program, which may lie inside a package, so ullBase
    // is added here and again for the section names.
    uint64_t ullTable = ullBase + (b64 ? st64.e_shoff : st32.e_shoff);
    uint32_t uiShnum = b64 ? st64.e_shnum : st32.e_shnum;
    uint32_t uiShstr = b64 ? st64.e_shstrndx : st32.e_shstrndx;
    size_t ulEntSize = b64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    ELF_SECTION_S stNames;
    // The header of the name table is fetched first, because debug sections and .strtab are
    // recognised by name alone.
    if (uiShnum == 0 || uiShstr >= uiShnum ||
        !ElfReadSection(fd, ullTable + uiShstr * ulEntSize, b64, &stNames))
    {
        return false;
    }
    for (uint32_t i = 0; i < uiShnum; i++)
    {
        ELF_SECTION_S stSec;
        // One byte stays zero so that the name is terminated. Near the end of the file fewer than
        // 15 bytes may arrive, which is fine; only a read error stops the walk.
        char szName[16] = {};
        if (!ElfReadSection(fd, ullTable + i * ulEntSize, b64, &stSec) ||
            pread(fd, szName, sizeof(szName) - 1,
                  (off_t)(ullBase + stNames.ullOffset + stSec.uiName)) < 0)
        {
            return false;
        }
        bool bDebug = strncmp(szName, ".debug", 6) == 0 || strncmp(szName, ".zdebug", 7) == 0;
        // The exact compare leaves out .shstrtab, which a stripped program still needs, and the
        // type test leaves out the dynamic symbol table.
        bool bTable = stSec.uiType == SHT_SYMTAB || strcmp(szName, ".strtab") == 0;
        pstOut->bSymtab = pstOut->bSymtab || stSec.uiType == SHT_SYMTAB;
        pstOut->bDebug = pstOut->bDebug || bDebug;
        if (bDebug || bTable)
        {
            // The section's header goes with it: a .symtab of 2400 bytes in a 64-bit program
            // counts as 2464.
            pstOut->ullRemovable += stSec.ullSize + ulEntSize;
        }
    }
    return true;
}

/* The first header field after the inner version and the free text: the
 * public version, as the device reads it. */
std::string PackagePubVersion(const char *pszFile)
{
    unsigned char aucHead[PACKET_TABLE_OFFSET] = {};
    PACKET_HEAD_S stHead;
    PACKET_FIELDS_S stFields;
    char *pcField = nullptr;
    size_t ulLen = 0;
    int fd = open(pszFile, O_RDONLY);
    if (fd < 0 || pread(fd, aucHead, sizeof(aucHead), 0) != (ssize_t)sizeof(aucHead))
    {
        if (fd >= 0)
        {
            close(fd);
        }
        return "";
    }
    close(fd);
    UPDATE_DecodeHead(aucHead, &stHead);
    UPDATE_FieldsInit(&stFields, stHead.szHead, PACKET_HEAD_LEN - 1);
    for (int i = 0; UPDATE_FieldsNext(&stFields, &pcField, &ulLen); i++)
    {
        if (i == PACKET_FIELD_PUB)
        {
            return std::string(pcField, ulLen);
        }
    }
    // A head with too few fields gives the same empty string as an unreadable file;
    // MKPKG_CheckPackage hands it to MKPKG_CheckPubVersion to judge.
    return "";
}

} // namespace

int MKPKG_ReadPackage(const char *pszFile, SUB_IMAGE_TABLE_S *pstTable, uint64_t *pullSize)
{
    int fd = MKPKG_OpenToRead(pszFile);
    if (fd < 0)
    {
        return MKPKG_EXIT_FAIL;
    }
    struct stat stSt;
    uint8_t aucHead[PACKET_BODY_OFFSET] = {};
    // A failed fstat is turned into -1, so both calls share one error path.
    ssize_t lGot = fstat(fd, &stSt) == 0 ? pread(fd, aucHead, sizeof(aucHead), 0) : -1;
    // Saved before close, which may overwrite errno.
    int iErr = errno;
    close(fd);
    if (lGot < 0)
    {
        MKPKG_Error("%s: %s", pszFile, strerror(iErr));
        return MKPKG_EXIT_FAIL;
    }
    // Tested before the table is read, so that a delta gets its own message instead of "not an
    // update package". A short file is no error yet; only the lGot bytes read are looked at.
    if (UPDATE_DeltaIsDelta(aucHead, (size_t)lGot))
    {
        MKPKG_Error("%s: this is a delta: use mkpkg delta info", pszFile);
        return MKPKG_EXIT_FAIL;
    }
    MKPKG_HELD_S stHeld = MKPKG_ConsoleHold();
    int iRet = UPDATE_ReadSubImageTable(MKPKG_Followed(pszFile).c_str(), pstTable);
    // The held messages are dropped even on failure, since the error below names the file in the
    // tool's own words.
    MKPKG_ConsoleRelease(&stHeld, false);
    if (iRet != 0)
    {
        MKPKG_Error("%s: not an update package", pszFile);
        return MKPKG_EXIT_FAIL;
    }
    *pullSize = (uint64_t)stSt.st_size;
    return MKPKG_EXIT_OK;
}

int MKPKG_CheckComplete(const char *pszFile, const SUB_IMAGE_TABLE_S *pstTable, uint64_t ullSize)
{
    uint64_t ullEnd = 0;
    // The walk stops at the smaller of the two counts, so it asks for no entry beyond either.
    uint32_t ulWalk = pstTable->ulHeld < pstTable->ulCount ? pstTable->ulHeld : pstTable->ulCount;
    for (uint32_t i = 0; i < ulWalk; i++)
    {
        const SUB_IMAGE_S *pstEntry = UPDATE_GetSubImage(pstTable, (int32_t)i);
        // Added in 64 bits: 0xFFFFFFF0 + 0x20 gives 0x100000010, where 32 bits would wrap to 0x10
        // and pass as complete.
        uint64_t ullEntryEnd = (uint64_t)pstEntry->FileOffset + pstEntry->FileLength;
        // Keeps the furthest end, whatever the order of the entries; an empty entry does not
        // count, whatever its offset. Entries 100+50 and 400+200 give 600, so a file of 550 bytes
        // lacks 50.
        ullEnd = pstEntry->FileLength != 0 && ullEntryEnd > ullEnd ? ullEntryEnd : ullEnd;
    }
    if (ullEnd <= ullSize)
    {
        return MKPKG_EXIT_OK;
    }
    MKPKG_Error("%s: truncated: %llu bytes missing (its sub-images end at byte %llu, the file "
                "has %llu)",
                pszFile, (unsigned long long)(ullEnd - ullSize), (unsigned long long)ullEnd,
                (unsigned long long)ullSize);
    return MKPKG_EXIT_FAIL;
}

int MKPKG_CheckLayout(const SUB_IMAGE_S *pstEntry, size_t ulCount, MKPKG_ALLOW_S stAllow)
{
    std::vector<MKPKG_BOARD_IMAGE_S> vecBoard = MKPKG_BoardImages();
    std::string strInstalls;
    for (const MKPKG_BOARD_IMAGE_S &stImage : vecBoard)
    {
        strInstalls += (strInstalls.empty() ? "" : ", ") + std::string(stImage.pszRole) + " " +
                       std::to_string(stImage.iIndex);
    }
    for (size_t i = 0; i < ulCount; i++)
    {
        const SUB_IMAGE_S &e = pstEntry[i];
        const MKPKG_BOARD_IMAGE_S *pstImage = nullptr;
        for (const MKPKG_BOARD_IMAGE_S &stImage : vecBoard)
        {
            // Cast to size_t, a negative board index becomes a huge number and matches no entry.
            pstImage = (size_t)stImage.iIndex == i ? &stImage : pstImage;
        }
        std::string strName = MKPKG_Shown(e.FileName, strnlen(e.FileName, sizeof(e.FileName)));
        // Empty entries are the gaps between used indices and pass. With --allow-unused an image
        // at an index the board does not install passes too, and has no partition to be measured
        // against.
        if (e.FileLength == 0 || (pstImage == nullptr && stAllow.bAllowUnused))
        {
            continue;
        }
        if (pstImage == nullptr)
        {
            MKPKG_Error("sub-image %zu (%s): the board installs nothing at index %zu (it installs "
                        "%s); --allow-unused packs it all the same",
                        i, strName.c_str(), i, strInstalls.c_str());
            return MKPKG_EXIT_USAGE;
        }
        // Room 0 means that no size is known, so nothing is compared. An exact fit is accepted:
        // 4096 bytes go into a partition of 4096, 4097 do not.
        if (pstImage->ullRoom != 0 && e.FileLength > pstImage->ullRoom && !stAllow.bAllowOversize)
        {
            MKPKG_Error("sub-image %zu (%s) of %u bytes does not fit the %s partition (%s) of "
                        "%llu bytes; --allow-oversize packs it all the same",
                        i, strName.c_str(), e.FileLength, pstImage->pszRole, pstImage->pszDevice,
                        (unsigned long long)pstImage->ullRoom);
            return MKPKG_EXIT_USAGE;
        }
    }
    return MKPKG_EXIT_OK;
}

void MKPKG_WarnUnstripped(int fd, uint64_t ullOffset, uint64_t ullLength, const char *pszName)
{
    ELF_SECTIONS_S stSec;
    // Silent for anything that is not a readable ELF program and for one already stripped. The
    // last test keeps the subtraction in the message from wrapping below zero when the section
    // sizes add up to the whole length or more.
    if (!ElfSections(fd, ullOffset, &stSec) || (!stSec.bSymtab && !stSec.bDebug) ||
        stSec.ullRemovable >= ullLength)
    {
        return;
    }
    fprintf(stderr, "mkpkg: warning: the updater %s carries %s: %llu bytes, about %llu stripped\n",
            pszName,
            stSec.bSymtab && stSec.bDebug ? "a symbol table and debug sections"
            : stSec.bSymtab               ? "a symbol table"
                                          : "debug sections",
            (unsigned long long)ullLength, (unsigned long long)(ullLength - stSec.ullRemovable));
}

int MKPKG_CheckPackage(const char *pszFile, MKPKG_ALLOW_S stAllow)
{
    // Starts empty because the lookup and the free below run even when the package could not be
    // read.
    SUB_IMAGE_TABLE_S stTable = {0, 0, nullptr};
    uint64_t ullSize = 0;
    int iRet = MKPKG_ReadPackage(pszFile, &stTable, &ullSize);
    if (iRet == MKPKG_EXIT_OK)
    {
        iRet = MKPKG_CheckComplete(pszFile, &stTable, ullSize);
    }
    if (iRet == MKPKG_EXIT_OK)
    {
        iRet = MKPKG_CheckPubVersion(PackagePubVersion(pszFile).c_str());
    }
    std::vector<SUB_IMAGE_S> vecEntry;
    for (uint32_t i = 0; iRet == MKPKG_EXIT_OK && i < stTable.ulCount; i++)
    {
        // MKPKG_CheckLayout takes a plain array whose position is the index, the form
        // CreateCheckPlan also builds, so the entries are copied in index order.
        vecEntry.push_back(*UPDATE_GetSubImage(&stTable, (int32_t)i));
    }
    if (iRet == MKPKG_EXIT_OK)
    {
        iRet = MKPKG_CheckLayout(vecEntry.data(), vecEntry.size(), stAllow);
    }
    const SUB_IMAGE_S *pstUpdater = UPDATE_GetSubImage(&stTable, MKPKG_UpdaterIndex());
    // pstUpdater is looked into only after every check passed. If the open fails here, just the
    // warning is lost and the status stays as it is.
    int fd = iRet == MKPKG_EXIT_OK && pstUpdater->FileLength != 0 ? open(pszFile, O_RDONLY) : -1;
    if (fd >= 0)
    {
        MKPKG_WarnUnstripped(
            fd, pstUpdater->FileOffset, pstUpdater->FileLength,
            MKPKG_Shown(pstUpdater->FileName,
                        strnlen(pstUpdater->FileName, sizeof(pstUpdater->FileName)))
                .c_str());
        close(fd);
    }
    UPDATE_FreeSubImageTable(&stTable);
    return iRet;
}
