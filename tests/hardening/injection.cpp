/*
 * Supplies a fixed table of hostile strings and the checks that show whether one was run or
 * leaked. Both checks return their findings as text, so a test expects an empty list and a failed
 * comparison prints what was found. A helper makes directories whose names carry such strings.
 */
#include "injection.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

namespace hardening
{

const std::vector<PAYLOAD_S> &Payloads(void)
{
    // Built on the first call, so test registrations in other files can use it during static
    // initialisation.
    static const std::vector<PAYLOAD_S> s_astPayloads = {
        {"single_quote", "a'b';touch canary_sq;'"},
        {"double_quote", "a\"b\";touch canary_dq;\""},
        {"semicolon", "x;touch canary_semi"},
        {"and_and", "x && touch canary_and"},
        {"subshell", "$(touch canary_sub)"},
        {"backticks", "`touch canary_tick`"},
        {"newline", "x\ntouch canary_nl\n"},
        {"tab", "x\ttouch\tcanary_tab;"},
        {"pipe", "x|tee canary_pipe"},
        {"redirect", "x>canary_redir"},
        {"glob", "*"},
        {"glob_class", "?[!x]*"},
        {"variable", "${IFS}$0$HOME"},
        {"option", "-lcanary_opt"},
        {"long", std::string(430, 'L') + ";touch canary_long"},
    };
    return s_astPayloads;
}

std::vector<PAYLOAD_S> PayloadsWithout(const char *pszWithout)
{
    std::vector<PAYLOAD_S> astOut;
    for (const PAYLOAD_S &stP : Payloads())
    {
        // One listed character is enough to drop a payload: "/" drops none but those containing a
        // slash.
        if (stP.strValue.find_first_of(pszWithout) == std::string::npos)
        {
            astOut.push_back(stP);
        }
    }
    return astOut;
}

std::vector<std::string> Canaries(void)
{
    std::vector<std::string> astrFound;
    DIR *pDir = opendir("/tmp");
    if (pDir == nullptr)
    {
        // A pseudo entry keeps an unreadable directory from passing as "no canaries".
        return {"(cannot read /tmp)"};
    }
    for (struct dirent *pEnt = readdir(pDir); pEnt != nullptr; pEnt = readdir(pDir))
    {
        if (strncmp(pEnt->d_name, "canary", 6) == 0)
        {
            astrFound.push_back(pEnt->d_name);
        }
    }
    closedir(pDir);
    return astrFound;
}

std::vector<std::string> FindSecret(const std::string &strWhere, const std::string &strText,
                                    const std::string &strSecret)
{
    std::vector<std::string> astrHits;
    // Advancing by one also finds overlapping matches; a line with two matches is listed twice.
    for (size_t ulAt = strText.find(strSecret); ulAt != std::string::npos;
         ulAt = strText.find(strSecret, ulAt + 1))
    {
        size_t ulStart = strText.rfind('\n', ulAt);
        ulStart = ulStart == std::string::npos ? 0 : ulStart + 1;
        size_t ulEnd = strText.find('\n', ulAt);
        // On a last line without a newline ulEnd is npos, and substr stops at the end of the text.
        astrHits.push_back(strWhere + ": " + strText.substr(ulStart, ulEnd - ulStart));
    }
    return astrHits;
}

bool MakeDirs(const std::string &strPath)
{
    // Starts past a leading slash: "/a/b" makes "/a", then "/a/b" when no slash is left.
    for (size_t ulAt = strPath.find('/', 1);; ulAt = strPath.find('/', ulAt + 1))
    {
        std::string strPart = strPath.substr(0, ulAt);
        if (mkdir(strPart.c_str(), 0755) != 0 && errno != EEXIST)
        {
            return false;
        }
        if (ulAt == std::string::npos)
        {
            return true;
        }
    }
}

} // namespace hardening
