/*
 * Exercises UPDATE_AdaptManuInfoEnv, which copies a source text to a destination and puts a line
 * of the device environment in place of a line whose key names a serial number or MAC address. The
 * tests write the source and environment into a temporary directory, run the function, then
 * compare the destination byte for byte or check the failure result. A table covers how keys are
 * matched; two more tests cover overlong lines and paths that cannot be opened.
 */
#include <gtest/gtest.h>

#include <string>

#include "custom/update_custom.h"
#include "files.h"

namespace
{

class ManuInfo : public TempDir
{
};

TEST_F(ManuInfo, IdentityLinesComeFromTheDeviceEnvironment)
{
    struct
    {
        const char *pszWhat;
        const char *pszSource;
        const char *pszEnv;
        const char *pszLoaded;
    } astCase[] = {
        {"serial from the device, MAC line kept",
         "MODEL:X1\nDEVICE_SERIAL_NUMBER:AAAA\nMAC_ADDRESS:00:11:22:33:44:55\n",
         "DEVICE_SERIAL_NUMBER:BBBB\nOTHER:1\n",
         "MODEL:X1\nDEVICE_SERIAL_NUMBER:BBBB\nMAC_ADDRESS:00:11:22:33:44:55\n"},
        {"MAC_ADDRESS2 is an identity key: the first MAC line of the device replaces it",
         "MAC_ADDRESS2:aa\n", "MAC_ADDRESS:11:22\nMAC_ADDRESS2:33:44\n", "MAC_ADDRESS:11:22\n"},
        {"the device's line is copied verbatim", "BOARD_SERIAL_NUMBER:1\nEND\n",
         "x BOARD_SERIAL_NUMBER = 9\r\n", "x BOARD_SERIAL_NUMBER = 9\r\nEND\n"},
        {"keys that only contain or shorten an identity key stay",
         "MY_MAC_ADDRESS:1\nDEVICE_SERIAL:2\nMAC_ADDRES:3\n",
         "DEVICE_SERIAL_NUMBER:B\nMAC_ADDRESS:M\n",
         "MY_MAC_ADDRESS:1\nDEVICE_SERIAL:2\nMAC_ADDRES:3\n"},
        {"a line without ':' is its own key", "MAC_ADDRESS\n", "MAC_ADDRESS:M\n",
         "MAC_ADDRESS:M\n"},
        {"last line without a line end", "MODEL:X1\nDEVICE_SERIAL_NUMBER:A",
         "DEVICE_SERIAL_NUMBER:B\n", "MODEL:X1\nDEVICE_SERIAL_NUMBER:B\n"},
        {"empty environment keeps every line", "DEVICE_SERIAL_NUMBER:A\nMAC_ADDRESS:M\n", "",
         "DEVICE_SERIAL_NUMBER:A\nMAC_ADDRESS:M\n"},
        {"empty source", "", "DEVICE_SERIAL_NUMBER:B\n", ""},
    };
    for (const auto &c : astCase)
    {
        std::string strSrc = Write("manuinfo.txt", c.pszSource);
        std::string strEnv = Write("env", c.pszEnv);
        /* a copy left from an earlier run must not show through */
        std::string strDst = Write("manuinfoTmp.txt", std::string(2000, 'z') + "\n");
        EXPECT_EQ(0, UPDATE_AdaptManuInfoEnv(strSrc.c_str(), strDst.c_str(), strEnv.c_str()))
            << c.pszWhat;
        // The filler of 2000 characters is longer than any expected text, so a destination that
        // was overwritten but not shortened would still end in z and fail here.
        EXPECT_EQ(c.pszLoaded, ReadFile(strDst)) << c.pszWhat;
    }
}

TEST_F(ManuInfo, LongLinesArePassedOnInPieces)
{
    /* 511 characters a piece: a piece that begins with a key is adapted */
    std::string strLine = std::string(511, 'x') + "MAC_ADDRESS:old\n";
    // The second piece starts at offset 511, exactly on MAC_ADDRESS:old. With one x more or fewer
    // the key would not begin a piece and the line would stay as it is.
    std::string strSrc = Write("manuinfo.txt", strLine);
    std::string strEnv = Write("env", "MAC_ADDRESS:new\n");
    std::string strDst = strDir + "/out.txt";
    EXPECT_EQ(0, UPDATE_AdaptManuInfoEnv(strSrc.c_str(), strDst.c_str(), strEnv.c_str()));
    EXPECT_EQ(std::string(511, 'x') + "MAC_ADDRESS:new\n", ReadFile(strDst));
}

TEST_F(ManuInfo, Failures)
{
    // An empty environment is still a readable file, so the -1 results below come from the source
    // or the destination.
    std::string strEnv = Write("env", "");
    std::string strDst = Write("kept.txt", "kept\n");
    EXPECT_EQ(
        -1, UPDATE_AdaptManuInfoEnv((strDir + "/missing").c_str(), strDst.c_str(), strEnv.c_str()));
    EXPECT_EQ("kept\n", ReadFile(strDst)) << "nothing removed when the source is missing";

    std::string strSrc = Write("manuinfo.txt", "MODEL:X1\n");
    EXPECT_EQ(-1, UPDATE_AdaptManuInfoEnv(strSrc.c_str(), (strDir + "/no/dir/out").c_str(),
                                          strEnv.c_str()));
}

} // namespace
