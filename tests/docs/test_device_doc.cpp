/*
 * The user's description of the device program says every word its parser
 * knows and every exit status it can end with. The words and the statuses
 * are read from the program's sources (the parser's tables, the usage text,
 * the result codes), so a new option or code that nobody documented fails
 * here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "common/read_file.h"

namespace
{

const std::string SRC = DOCS_SOURCE_DIR;

std::string ReadSource(const std::string &strRel)
{
    return TEST_ReadFile(SRC + "/" + strRel, "missing");
}

/* Every #define NAME "text" of the program's headers, for words the parser's
 * table names by a macro. */
std::map<std::string, std::string> TextDefines()
{
    std::map<std::string, std::string> mapDefs;
    const std::regex reDef(R"re(#define\s+(\w+)\s+"([^"]*)")re");
    for (const auto &stEntry : std::filesystem::recursive_directory_iterator(SRC + "/src"))
    {
        if (stEntry.path().extension() != ".h")
        {
            continue;
        }
        std::string strText = TEST_ReadFile(stEntry.path().string());
        for (std::sregex_iterator it(strText.begin(), strText.end(), reDef), end; it != end; ++it)
        {
            mapDefs[(*it)[1]] = (*it)[2];
        }
    }
    return mapDefs;
}

/* The text of update_args.cpp from pszStart up to pszEnd: an array up to
 * its "};", a function up to its closing brace. */
std::string ArgsPart(const char *pszStart, const char *pszEnd = "};")
{
    std::string strText = ReadSource("src/entry/update_args.cpp");
    size_t ulStart = strText.find(pszStart);
    EXPECT_NE(std::string::npos, ulStart) << pszStart;
    if (ulStart == std::string::npos)
    {
        return "";
    }
    return strText.substr(ulStart, strText.find(pszEnd, ulStart) - ulStart);
}

/* The words of the parser: its option table and its first-word table (each
 * row's first field, a text or a macro of one), and the first word of each
 * line of the usage text. */
std::set<std::string> ParserWords()
{
    std::set<std::string> setWords;
    std::map<std::string, std::string> mapDefs = TextDefines();
    const std::regex reRow(R"re(\{\s*(?:"([^"]+)"|(\w+))\s*,)re");
    for (const char *pszArray : {"s_astArgs[]", "s_astFirstWord[]"})
    {
        std::string strRows = ArgsPart(pszArray);
        for (std::sregex_iterator it(strRows.begin(), strRows.end(), reRow), end; it != end; ++it)
        {
            std::string strWord = (*it)[1].matched ? (*it)[1].str() : mapDefs[(*it)[2]];
            EXPECT_FALSE(strWord.empty()) << "no text for " << (*it)[2];
            setWords.insert(strWord);
        }
    }
    const std::regex reUsage(R"re("\s{8}(\S+)\s)re");
    std::string strUsage = ArgsPart("void UPDATE_Usage", "\n}\n");
    for (std::sregex_iterator it(strUsage.begin(), strUsage.end(), reUsage), end; it != end; ++it)
    {
        setWords.insert((*it)[1]);
    }
    return setWords;
}

/* The exit statuses of an update run: its result codes (as the process
 * status, -1 is 255) and the codes a failed HTTP download ends it with. */
std::set<int> ExitStatuses()
{
    std::set<int> setStatus;
    const std::regex reCode(R"re(#define\s+UPDATE_(?:OK|ERR\w*)\s+\(?(-?\d+)\)?)re");
    std::string strDefs = ReadSource("src/entry/update_defs.h");
    for (std::sregex_iterator it(strDefs.begin(), strDefs.end(), reCode), end; it != end; ++it)
    {
        setStatus.insert((std::stoi((*it)[1]) + 256) % 256);
    }
    const std::regex reDownload(R"re(#define\s+DOWNLOAD_STAT_(?:TOO_SMALL|FAILED)\s+(\d+)u)re");
    std::string strRate = ReadSource("src/transfer/update_rate.h");
    for (std::sregex_iterator it(strRate.begin(), strRate.end(), reDownload), end; it != end; ++it)
    {
        setStatus.insert(std::stoi((*it)[1]));
    }
    return setStatus;
}

/* README's section "Using update on the device", up to the next section. */
std::string DeviceSection()
{
    std::string strText = ReadSource("README.md");
    size_t ulStart = strText.find("\n## Using update on the device\n");
    EXPECT_NE(std::string::npos, ulStart) << "README has no section \"Using update on the device\"";
    if (ulStart == std::string::npos)
    {
        return "";
    }
    return strText.substr(ulStart, strText.find("\n## ", ulStart + 1) - ulStart);
}

/* The blank- or comma-separated words inside the `code` spans of a text. */
std::set<std::string> CodeWords(const std::string &strText)
{
    std::set<std::string> setWords;
    const std::regex reSpan("`([^`]+)`");
    const std::regex reWord("[^ ,]+");
    for (std::sregex_iterator it(strText.begin(), strText.end(), reSpan), end; it != end; ++it)
    {
        std::string strSpan = (*it)[1];
        for (std::sregex_iterator w(strSpan.begin(), strSpan.end(), reWord); w != end; ++w)
        {
            setWords.insert(w->str());
        }
    }
    return setWords;
}

/* The man page as plain words: font changes dropped, "\-" as "-". */
std::string ManText()
{
    std::string strText = ReadSource("src/entry/update.8");
    strText = std::regex_replace(strText, std::regex(R"(\\f[BIRP])"), "");
    return std::regex_replace(strText, std::regex(R"(\\-)"), "-");
}

TEST(DeviceDoc, SourcesYieldWordsAndStatuses)
{
    std::set<std::string> setWords = ParserWords();
    for (const char *pszKnown : {"-tftp", "-local", "-skyhold", "-check", "-web", "all", "-help"})
    {
        EXPECT_EQ(1u, setWords.count(pszKnown)) << pszKnown << ": the tables were not read";
    }
    std::set<int> setStatus = ExitStatuses();
    for (int iKnown : {0, 2, 252, 255})
    {
        EXPECT_EQ(1u, setStatus.count(iKnown)) << iKnown << ": the codes were not read";
    }
}

TEST(DeviceDoc, ReadmeNamesEveryParserWord)
{
    std::set<std::string> setDoc = CodeWords(DeviceSection());
    for (const std::string &strWord : ParserWords())
    {
        EXPECT_EQ(1u, setDoc.count(strWord))
            << "\"" << strWord << "\" is missing from README's \"Using update on the device\"";
    }
}

TEST(DeviceDoc, ReadmeNamesEveryExitStatus)
{
    std::string strSection = DeviceSection();
    for (int iStatus : ExitStatuses())
    {
        std::regex reRow("\n\\| " + std::to_string(iStatus) + " \\|");
        EXPECT_TRUE(std::regex_search(strSection, reRow))
            << "exit status " << iStatus
            << " has no row in README's \"Using update on the device\"";
    }
}

TEST(DeviceDoc, ManPageNamesEveryWordAndStatus)
{
    std::string strMan = ManText();
    for (const std::string &strWord : ParserWords())
    {
        std::regex reWord("(^|[\\s,\\[|])" +
                          std::regex_replace(strWord, std::regex(R"([.\-])"), "\\$&") +
                          "($|[\\s,\\]|])");
        EXPECT_TRUE(std::regex_search(strMan, reWord))
            << "\"" << strWord << "\" is missing from update.8";
    }
    for (int iStatus : ExitStatuses())
    {
        EXPECT_NE(std::string::npos, strMan.find("\n.B " + std::to_string(iStatus) + "\n"))
            << "exit status " << iStatus << " is missing from update.8's EXIT STATUS";
    }
}

} // namespace
