/*
 * Cuts a parameter string into arguments in one forward scan: the outer loop skips blanks and
 * starts an argument, the inner one fills it.
 */
#include "platform/ShellArgs.h"

namespace velmora::platform {

std::vector<std::u16string> SplitCommandLine(std::u16string_view text) {
    std::vector<std::u16string> result;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (true) {
        while (i < n && (text[i] == u' ' || text[i] == u'\t')) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::u16string arg;
        bool quoted = false;
        // An unclosed quote runs to the end of the text, blanks included.
        while (i < n) {
            const char16_t c = text[i];
            if (!quoted && (c == u' ' || c == u'\t')) {
                break;
            }
            if (c == u'\\') {
                std::size_t slashes = 0;
                while (i < n && text[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && text[i] == u'"') {
                    arg.append(slashes / 2, u'\\');
                    // Three backslashes before a quote give one backslash and a literal quote;
                    // after two, the quote is left unread for the branch below, which handles it
                    // as a delimiter.
                    if (slashes % 2 == 1) {
                        arg.push_back(u'"');
                        ++i;
                    }
                } else {
                    arg.append(slashes, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                if (quoted && i + 1 < n && text[i + 1] == u'"') {
                    arg.push_back(u'"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        // Stored even when empty, so a lone "" gives an empty argument.
        result.push_back(std::move(arg));
    }
    return result;
}

} // namespace velmora::platform
