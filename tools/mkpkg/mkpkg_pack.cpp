/*
 * Builds a package file from a plan: a header region with the sub-image table, the images behind
 * it, and a checksum put into the header text at the end. MKPKG_Create first checks the texts and
 * lays out the table, so most refusals come before a file is created. PackLayout gives out offsets
 * in index order, and PackWrite must append the images in that same order for the offsets to hold.
 * The work goes to a temporary file, which is signed if the plan has a key and then renamed to the
 * output; the first failing step stops the later ones.
 */
#include "mkpkg_pack.h"
#include "mkpkg_sign.h"
#include "mkpkg_text.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "package/update_crc.h"
#include "package/update_gate.h"
#include "package/update_packet.h"
#include "package/ver_cmp.h"
#include "sys/update_io.h"
#include "sys/update_str.h"

// Widest decimal form of a 32-bit value, so that PackCheckHead can reserve room before the
// checksum is known.
#define MKPKG_CRC_TEXT_LEN 10           /* "4294967295" */
#define MKPKG_MAX_PACKAGE 0x7FFFFFFFull /* offsets are signed 32-bit file positions */

namespace
{

/* A text field of the header: no separator, at most ulMax characters. */
int PackCheckText(const char *pszWhat, const char *pszText, size_t ulMax)
{
    if (*pszText == '\0')
    {
        MKPKG_Error("%s must not be empty", pszWhat);
        return MKPKG_EXIT_USAGE;
    }
    // A separator inside a value would read as the end of its field and shift the fields after it.
    if (strchr(pszText, PACKET_FIELD_SEP) != nullptr)
    {
        MKPKG_Error("%s '%s' must not contain '%c'", pszWhat, pszText, PACKET_FIELD_SEP);
        return MKPKG_EXIT_USAGE;
    }
    if (strlen(pszText) > ulMax)
    {
        MKPKG_Error("%s is longer than %zu characters", pszWhat, ulMax);
        return MKPKG_EXIT_USAGE;
    }
    return MKPKG_EXIT_OK;
}

/* Turns "A,B" into "A$B" in the compatibility area, checking each name. */
int PackCompat(const char *pszList, bool bSigned, char *pszCompat)
{
    std::string strOut;
    int iNames = 0;
    const char *pcName = pszList;
    // Runs at least once. "A,B" gives "A", then "B", where no separator is left and the loop ends.
    // An empty list, "A," and "A,,B" each yield an empty name, which PackCheckText refuses.
    for (;;)
    {
        const char *pcEnd = strchr(pcName, MKPKG_COMPAT_SEP);
        std::string strName(pcName, pcEnd != nullptr ? (size_t)(pcEnd - pcName) : strlen(pcName));
        int iRet = PackCheckText("a board name", strName.c_str(), PACKET_COMPAT_LEN - 1);
        if (iRet != MKPKG_EXIT_OK)
        {
            return iRet;
        }
        // A long name is still stored in full, so this is a warning and not a refusal.
        if (strName.size() > UPDATE_COMPAT_NAME_LEN)
        {
            fprintf(stderr,
                    "mkpkg: warning: the device compares only the first %d characters of '%s'\n",
                    UPDATE_COMPAT_NAME_LEN, strName.c_str());
        }
        strOut += (iNames++ > 0 ? "$" : "") + strName;
        if (pcEnd == nullptr)
        {
            break;
        }
        pcName = pcEnd + 1;
    }
    // Counted after the loop, so the message can give the full number of names.
    if (iNames > UPDATE_COMPAT_MAX_NAMES)
    {
        MKPKG_Error("%d board names given; the device examines only the first %d", iNames,
                    UPDATE_COMPAT_MAX_NAMES);
        return MKPKG_EXIT_USAGE;
    }
    if (strOut.size() > PACKET_COMPAT_LEN - 1)
    {
        MKPKG_Error("the board names take %zu characters, more than %d", strOut.size(),
                    PACKET_COMPAT_LEN - 1);
        return MKPKG_EXIT_USAGE;
    }
    /* The list and its NUL must end before the signature block. */
    const size_t ulSignedMax = UPDATE_SIGN_OFFSET - PACKET_HEAD_LEN - 1;
    // An unsigned package may use the whole area, but signing it later then fails in
    // SignDigestPackage.
    if (bSigned && strOut.size() > ulSignedMax)
    {
        MKPKG_Error("the board names take %zu characters; a signed package has room for %zu "
                    "(the signature block follows them at offset %d)",
                    strOut.size(), ulSignedMax, UPDATE_SIGN_OFFSET);
        return MKPKG_EXIT_USAGE;
    }
    // The extra byte is the NUL; the length checks above leave room for it.
    memcpy(pszCompat, strOut.c_str(), strOut.size() + 1);
    return MKPKG_EXIT_OK;
}

// Checks both version texts one by one and then their joint length, since two valid fields can
// still be too long together.
int PackCheckHead(const MKPKG_PLAN_S *pstPlan)
{
    int iRet = PackCheckText("the inner version", pstPlan->pszInner, UPDATE_VERSION_LEN);
    if (iRet == MKPKG_EXIT_OK)
    {
        iRet = PackCheckText("the public version", pstPlan->pszPub, UPDATE_VERSION_LEN);
    }
    if (iRet != MKPKG_EXIT_OK)
    {
        return iRet;
    }
    // The 3 stands for the separators between four fields. With two versions of 8 characters each
    // this is 8 + 5 + 8 + 10 + 3 = 34.
    size_t ulHead = strlen(pstPlan->pszInner) + strlen(MKPKG_FREE_TEXT) + strlen(pstPlan->pszPub) +
                    MKPKG_CRC_TEXT_LEN + 3;
    if (ulHead > PACKET_HEAD_LEN - 1)
    {
        MKPKG_Error("inner and public version together are too long for the %d-byte header text",
                    PACKET_HEAD_LEN);
        return MKPKG_EXIT_USAGE;
    }
    return MKPKG_CheckPubVersion(pstPlan->pszPub);
}

/* The highest index given, or a usage failure for an index out of range or
 * a plan without images. */
static int PackHighestIndex(const MKPKG_PLAN_S *pstPlan, int32_t *piMax)
{
    // Valid indices start at 0, so -1 can only mean that the plan has no images.
    int32_t iMax = -1;
    for (size_t i = 0; i < pstPlan->ulImages; i++)
    {
        int32_t iIndex = pstPlan->pstImage[i].iIndex;
        // PackLayout uses the index as a vector subscript, so it must be in range before that.
        if (iIndex < 0 || iIndex > MKPKG_MAX_INDEX)
        {
            MKPKG_Error("sub-image index %d is not within 0..%d", iIndex, MKPKG_MAX_INDEX);
            return MKPKG_EXIT_USAGE;
        }
        iMax = iIndex > iMax ? iIndex : iMax;
    }
    if (iMax < 0)
    {
        MKPKG_Error("no sub-image given");
        return MKPKG_EXIT_USAGE;
    }
    *piMax = iMax;
    return MKPKG_EXIT_OK;
}

/* Fills the entry of one image at *pullAt and moves *pullAt past it. */
static int PackPlaceImage(const MKPKG_IMAGE_S *pstImage, SUB_IMAGE_S *pstEntry, uint64_t *pullAt)
{
    // The size read here fixes the table entry and the offsets of later images; PackCopyImage
    // compares it with what it really copies.
    struct stat stSt;
    if (stat(pstImage->pszFile, &stSt) != 0)
    {
        MKPKG_Error("%s: %s", pstImage->pszFile, strerror(errno));
        return MKPKG_EXIT_FAIL;
    }
    if (!S_ISREG(stSt.st_mode))
    {
        MKPKG_Error("%s: not a regular file", pstImage->pszFile);
        return MKPKG_EXIT_FAIL;
    }
    if (stSt.st_size == 0)
    {
        MKPKG_Error("%s is empty; an entry of length 0 means the package has no such image",
                    pstImage->pszFile);
        return MKPKG_EXIT_FAIL;
    }
    // Only the last path component goes into the table: "out/kernel.bin" is stored as
    // "kernel.bin".
    const char *pszBase = strrchr(pstImage->pszFile, '/');
    UPDATE_StrCopy(pstEntry->FileName, sizeof(pstEntry->FileName),
                   pszBase != nullptr ? pszBase + 1 : pstImage->pszFile);
    // Taken before the size is added, so it is the start of this image; the end becomes the start
    // of the next one.
    pstEntry->FileOffset = (uint32_t)*pullAt;
    pstEntry->FlashOffset = pstImage->ulFlashOffset;
    *pullAt += (uint64_t)stSt.st_size;
    // The sum is kept in 64 bits so that a huge file is caught here instead of wrapping.
    if (*pullAt > MKPKG_MAX_PACKAGE)
    {
        MKPKG_Error("the package would reach %s at %llu bytes; packages stay below 2 GiB",
                    pstImage->pszFile, (unsigned long long)*pullAt);
        return MKPKG_EXIT_FAIL;
    }
    // The limit above also bounds this size, so the cast loses nothing.
    pstEntry->FileLength = (uint32_t)stSt.st_size;
    return MKPKG_EXIT_OK;
}

/* Sizes the images, rejecting duplicates and out-of-range indices, and fills
 * the table entries in index order after the header region. */
int PackLayout(const MKPKG_PLAN_S *pstPlan, std::vector<SUB_IMAGE_S> *pvecTable,
               uint32_t *pulDataStart)
{
    int32_t iMax = -1;
    int iRet = PackHighestIndex(pstPlan, &iMax);
    if (iRet != MKPKG_EXIT_OK)
    {
        return iRet;
    }
    // The table has a slot for each index up to the highest. Indices 0 and 3 give four entries, of
    // which 1 and 2 stay zero and so count as absent.
    pvecTable->assign((size_t)iMax + 1, SUB_IMAGE_S{});
    std::vector<const MKPKG_IMAGE_S *> vecByIndex((size_t)iMax + 1, nullptr);
    for (size_t i = 0; i < pstPlan->ulImages; i++)
    {
        const MKPKG_IMAGE_S *pstImage = &pstPlan->pstImage[i];
        // PackWrite relies on this check: it copies an image for each match of an index, and a
        // second match would shift the images behind it.
        if (vecByIndex[(size_t)pstImage->iIndex] != nullptr)
        {
            MKPKG_Error("sub-image index %d is given twice (%s and %s)", pstImage->iIndex,
                        vecByIndex[(size_t)pstImage->iIndex]->pszFile, pstImage->pszFile);
            return MKPKG_EXIT_USAGE;
        }
        vecByIndex[(size_t)pstImage->iIndex] = pstImage;
    }

    // Images start at the body offset, or after the table when a long table reaches beyond it.
    uint64_t ullTableEnd = PACKET_TABLE_OFFSET + (uint64_t)pvecTable->size() * SUB_IMAGE_SIZE;
    uint64_t ullAt = ullTableEnd > PACKET_BODY_OFFSET ? ullTableEnd : PACKET_BODY_OFFSET;
    *pulDataStart = (uint32_t)ullAt;
    // Walks by index, not in the order of the plan. If index 0 has 100 bytes and index 2 has 50,
    // index 2 starts 100 bytes after the data start, whichever was named first.
    for (size_t i = 0; i < vecByIndex.size() && iRet == MKPKG_EXIT_OK; i++)
    {
        if (vecByIndex[i] != nullptr)
        {
            iRet = PackPlaceImage(vecByIndex[i], &(*pvecTable)[i], &ullAt);
        }
    }
    return iRet;
}

/* Appends one image to the package, continuing the body checksum. */
int PackCopyImage(int fdOut, const char *pszFile, uint32_t ulLength, unsigned char *pucBuf,
                  uint32_t *puiCrc)
{
    int fdIn = open(pszFile, O_RDONLY);
    if (fdIn < 0)
    {
        MKPKG_Error("%s: %s", pszFile, strerror(errno));
        return MKPKG_EXIT_FAIL;
    }
    int iRet = MKPKG_EXIT_OK;
    uint64_t ullDone = 0;
    for (;;)
    {
        ssize_t lGot = read(fdIn, pucBuf, UPDATE_PACKET_CHUNK);
        if (lGot < 0)
        {
            MKPKG_Error("%s: %s", pszFile, strerror(errno));
            iRet = MKPKG_EXIT_FAIL;
            break;
        }
        // A chunk that would pass the planned length is not written, since the next image's offset
        // is already fixed.
        if (lGot == 0 || ullDone + (uint64_t)lGot > ulLength)
        {
            break;
        }
        *puiCrc = UPDATE_Crc32Mpeg2(pucBuf, (size_t)lGot, *puiCrc);
        if (UPDATE_WriteAll(fdOut, pucBuf, (size_t)lGot) != 0)
        {
            MKPKG_Error("writing the package: %s", strerror(errno));
            iRet = MKPKG_EXIT_FAIL;
            break;
        }
        ullDone += (uint64_t)lGot;
    }
    // With another byte count the table entry would be wrong and later images would miss their
    // offsets. A read or write error has already been reported, hence the status test.
    if (iRet == MKPKG_EXIT_OK && ullDone != ulLength)
    {
        MKPKG_Error("%s changed its size while the package was written", pszFile);
        iRet = MKPKG_EXIT_FAIL;
    }
    close(fdIn);
    return iRet;
}

/* Writes header region and images to fdOut; the header text is completed
 * with the checksum once the body is written. */
int PackWrite(int fdOut, const MKPKG_PLAN_S *pstPlan, const PACKET_HEAD_S *pstHead,
              const std::vector<SUB_IMAGE_S> &vecTable, uint32_t ulDataStart)
{
    // Zero filled, so unused bytes between header, table and data have a fixed value.
    std::vector<unsigned char> vecHeader(ulDataStart, 0);
    PACKET_HEAD_S stHead = *pstHead;
    UPDATE_EncodeHead(&stHead, vecHeader.data());
    for (size_t i = 0; i < vecTable.size(); i++)
    {
        UPDATE_EncodeSubImage(&vecTable[i], &vecHeader[PACKET_TABLE_OFFSET + i * SUB_IMAGE_SIZE]);
    }
    // The checksum starts at the body offset. If the table ends before it this range is empty;
    // otherwise the part of the table beyond it is included, and PackCopyImage carries the value
    // on.
    uint32_t uiCrc = UPDATE_Crc32Mpeg2(vecHeader.data() + PACKET_BODY_OFFSET,
                                       ulDataStart - PACKET_BODY_OFFSET, UPDATE_CRC_MPEG2_INIT);
    // Written with an empty header text for now, which puts the file position where the first
    // image belongs.
    if (UPDATE_WriteAll(fdOut, vecHeader.data(), vecHeader.size()) != 0)
    {
        MKPKG_Error("writing the package: %s", strerror(errno));
        return MKPKG_EXIT_FAIL;
    }

    unsigned char *pucBuf = (unsigned char *)malloc(UPDATE_PACKET_CHUNK);
    if (pucBuf == nullptr)
    {
        MKPKG_Error("out of memory");
        return MKPKG_EXIT_FAIL;
    }
    int iRet = MKPKG_EXIT_OK;
    // Must follow the index order of PackLayout, because the images are simply appended and never
    // placed by their offset.
    for (size_t i = 0; i < vecTable.size() && iRet == MKPKG_EXIT_OK; i++)
    {
        for (size_t k = 0; k < pstPlan->ulImages; k++)
        {
            // Finds one image at most, as PackLayout refused duplicates; an index without an image
            // writes nothing.
            if ((size_t)pstPlan->pstImage[k].iIndex == i)
            {
                iRet = PackCopyImage(fdOut, pstPlan->pstImage[k].pszFile, vecTable[i].FileLength,
                                     pucBuf, &uiCrc);
            }
        }
    }
    free(pucBuf);
    if (iRet != MKPKG_EXIT_OK)
    {
        return iRet;
    }

    // Possible only now that the last image has gone into the checksum. The result looks like
    // "A1$mkpkg$B1205P03$305419896".
    snprintf(stHead.szHead, sizeof(stHead.szHead), "%s$%s$%s$%u", pstPlan->pszInner,
             MKPKG_FREE_TEXT, pstPlan->pszPub, uiCrc);
    UPDATE_EncodeHead(&stHead, vecHeader.data());
    // Replaces just the text at the start of the file. The checksum stays right because it covers
    // only bytes from the body offset on.
    if (pwrite(fdOut, vecHeader.data(), PACKET_HEAD_LEN, 0) != PACKET_HEAD_LEN)
    {
        MKPKG_Error("writing the package header: %s", strerror(errno));
        return MKPKG_EXIT_FAIL;
    }
    return MKPKG_EXIT_OK;
}

} // namespace

// Only the verdict of VER_Parse counts; the parts it splits off are dropped.
int MKPKG_CheckPubVersion(const char *pszPub)
{
    char szValue[VER_VALUE_LEN + 1], szType[VER_TYPE_LEN + 1];
    int bCustom = 0, iForm = 0;
    if (VER_Parse(pszPub, szValue, szType, &bCustom, &iForm))
    {
        return MKPKG_EXIT_OK;
    }
    MKPKG_Error("'%s' is not a valid public version (such as B1205P03); devices would refuse the "
                "package unless forced",
                MKPKG_Shown(pszPub, strlen(pszPub)).c_str());
    return MKPKG_EXIT_USAGE;
}

// Until mkstemp succeeds there is nothing to clean up, so earlier failures return directly; after
// it each path runs through close and, on failure, unlink.
int MKPKG_Create(const MKPKG_PLAN_S *pstPlan, const char *pszOut)
{
    PACKET_HEAD_S stHead;
    memset(&stHead, 0, sizeof(stHead));
    int iRet = PackCheckHead(pstPlan);
    if (iRet == MKPKG_EXIT_OK)
    {
        iRet = PackCompat(pstPlan->pszCompat, pstPlan->pstSignKey != nullptr, stHead.szCompatList);
    }
    std::vector<SUB_IMAGE_S> vecTable;
    uint32_t ulDataStart = 0;
    if (iRet == MKPKG_EXIT_OK)
    {
        iRet = PackLayout(pstPlan, &vecTable, &ulDataStart);
    }
    if (iRet != MKPKG_EXIT_OK)
    {
        return iRet;
    }
    // The highest index plus one, not the number of images given: indices 0 and 3 count as 4.
    stHead.ulSubImageCount = (uint32_t)vecTable.size();

    /* A half-written package never takes the place of a good one. */
    std::string strTmp = std::string(pszOut) + ".XXXXXX";
    // Replaces the X characters in place, so it needs the string's own buffer; strTmp then holds
    // the real name for rename and unlink.
    int fd = mkstemp(&strTmp[0]);
    if (fd < 0)
    {
        /* The folder's fault is the output's, whatever the temporary name. */
        MKPKG_Error("%s: %s", pszOut, strerror(errno));
        return MKPKG_EXIT_FAIL;
    }
    // The mask can only be read by setting it, so it is put back at once. mkstemp creates the file
    // for its owner alone; with a mask of 022 it becomes 0644.
    mode_t uiMask = umask(0);
    umask(uiMask);
    fchmod(fd, 0666 & ~uiMask);
    iRet = PackWrite(fd, pstPlan, &stHead, vecTable, ulDataStart);
    // Signing reads the package back through fd, so header and images must be complete. It gets
    // pszOut so that messages name the output and not the temporary file.
    if (iRet == MKPKG_EXIT_OK && pstPlan->pstSignKey != nullptr)
    {
        iRet = MKPKG_SignFd(fd, pstPlan->pstSignKey, pstPlan->bAnyUpdater, pszOut);
    }
    // Closes on failure too. A delayed write error may show up only here, so it must be seen
    // before the rename.
    if (close(fd) != 0 && iRet == MKPKG_EXIT_OK)
    {
        MKPKG_Error("writing the package: %s", strerror(errno));
        iRet = MKPKG_EXIT_FAIL;
    }
    if (iRet == MKPKG_EXIT_OK && rename(strTmp.c_str(), pszOut) != 0)
    {
        MKPKG_Error("%s: %s", pszOut, strerror(errno));
        iRet = MKPKG_EXIT_FAIL;
    }
    if (iRet != MKPKG_EXIT_OK)
    {
        unlink(strTmp.c_str());
    }
    return iRet;
}
