#include "plugin/StateXmlCheck.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace
{
/** Walks the text the way JUCE's XML parser reads it, without building anything. */
class XmlWalker
{
public:
    XmlWalker (const juce::String& text, int maxDepthToAllow, int maxElementsToAllow,
               int maxAttributesToAllow)
        : p (text.getCharPointer())
        , maxDepth (maxDepthToAllow)
        , maxElements (maxElementsToAllow)
        , maxAttributes (maxAttributesToAllow)
    {
    }

    bool passes()
    {
        if (!skipSpace() || *p != '<')
            return false;

        int depth = 0;

        for (;;)
        {
            // p is at the '<' of an element's start tag, one level below the open elements.
            if (depth + 1 > maxDepth || ++elements > maxElements)
                return false;

            ++p;

            if (nameEnd (p) == p && !skipSpace())
                return false;

            if (nameEnd (p) == p)
                return false;

            p = nameEnd (p);
            bool hasContent = false;
            int attributes = 0;

            for (;;)
            {
                if (!skipSpace())
                    return false;

                if (*p == '/' && p[1] == '>')
                {
                    p += 2;
                    break;
                }

                if (*p == '>')
                {
                    ++p;
                    hasContent = true;
                    break;
                }

                if (!isNameChar (*p) || ++attributes > maxAttributes)
                    return false;

                p = nameEnd (p);

                if (!skipSpace() || *p != '=')
                    return false;

                ++p;

                if (!skipSpace() || (*p != '"' && *p != '\'') || !skipQuoted())
                    return false;
            }

            if (hasContent)
                ++depth;

            if (depth == 0)
                return true;

            // The content of the innermost open element, up to its next child element.
            for (;;)
            {
                if (!skipSpace() || p.isEmpty())
                    return false;

                if (*p != '<')
                {
                    if (!skipText())
                        return false;

                    continue;
                }

                if (p[1] == '/')
                {
                    const auto close = p.indexOf ((juce::juce_wchar) '>');

                    if (close < 0)
                        return false;

                    p += close + 1;

                    if (--depth == 0)
                        return true;

                    continue;
                }

                if (p[1] == '!')
                {
                    if (p.compareUpTo (juce::CharPointer_ASCII ("<![CDATA["), 9) != 0)
                        return false;

                    p += 9;
                    const auto end = p.indexOf (juce::CharPointer_ASCII ("]]>"));

                    if (end < 0)
                        return false;

                    p += end + 3;
                    continue;
                }

                break;
            }
        }
    }

private:
    static bool isNameChar (juce::juce_wchar c)
    {
        if (c < 160)
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == ':' || c == '.';

        return juce::CharacterFunctions::isLetterOrDigit (c);
    }

    static juce::String::CharPointerType nameEnd (juce::String::CharPointerType t)
    {
        while (isNameChar (*t))
            ++t;

        return t;
    }

    /** Whitespace, comments and processing instructions; false when one of those is unterminated. */
    bool skipSpace()
    {
        for (;;)
        {
            p.incrementToEndOfWhitespace();

            if (*p != '<')
                return true;

            if (p[1] == '!' && p[2] == '-' && p[3] == '-')
            {
                p += 4;
                const auto close = p.indexOf (juce::CharPointer_ASCII ("-->"));

                if (close < 0)
                    return false;

                p += close + 3;
            }
            else if (p[1] == '?')
            {
                p += 2;
                const auto close = p.indexOf (juce::CharPointer_ASCII ("?>"));

                if (close < 0)
                    return false;

                p += close + 2;
            }
            else
            {
                return true;
            }
        }
    }

    /** From an opening quote past its closing quote. */
    bool skipQuoted()
    {
        const auto quote = *p;
        ++p;

        for (;;)
        {
            const auto c = *p;

            if (c == 0)
                return false;

            if (c == quote)
            {
                ++p;
                return true;
            }

            if (c == '&')
            {
                if (!skipEntity())
                    return false;
            }
            else
            {
                ++p;
            }
        }
    }

    /** Character data up to the next markup; comments inside it are skipped. */
    bool skipText()
    {
        for (;;)
        {
            const auto c = *p;

            if (c == 0)
                return false;

            if (c == '<')
            {
                if (p[1] != '!' || p[2] != '-' || p[3] != '-')
                    return true;

                p += 4;
                const auto close = p.indexOf (juce::CharPointer_ASCII ("-->"));

                if (close < 0)
                    return false;

                p += close + 3;
            }
            else if (c == '&')
            {
                if (!skipEntity())
                    return false;
            }
            else
            {
                ++p;
            }
        }
    }

    /** A well-formed entity reference: a predefined one, a character number or a plain name. */
    bool skipEntity()
    {
        ++p;

        for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto length = (int) juce::CharPointer_ASCII (name).length();

            if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
            {
                p += length;
                return true;
            }
        }

        if (*p == '#')
        {
            ++p;
            const auto hex = *p == 'x' || *p == 'X';

            if (hex)
                ++p;

            int digits = 0;

            while (hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : (*p >= '0' && *p <= '9'))
            {
                ++p;
                ++digits;
            }

            if (digits == 0 || digits > (hex ? 8 : 12) || *p != ';')
                return false;

            ++p;
            return true;
        }

        const auto end = nameEnd (p);

        if (end == p || *end != ';')
            return false;

        p = end;
        ++p;
        return true;
    }

    juce::String::CharPointerType p;
    const int maxDepth, maxElements, maxAttributes;
    int elements = 0;
};

} // namespace

namespace StateXmlCheck
{
juce::String textOf (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxBytes ||
        juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return {};

    return juce::String::fromUTF8 (bytes + 8, std::min (sizeInBytes - 8, length));
}

bool mayBeParsed (const juce::String& text)
{
    // A complete document ends with '>'.
    return text.trimEnd().endsWithChar ('>') &&
           XmlWalker (text, maxNesting, maxElements, maxAttributes).passes();
}

std::optional<float> numberIn (const juce::String& text)
{
    // The bytes as the text holds them, trimmed here: JUCE's own trimming and reading take bytes
    // that are no valid UTF-8 for other characters ("5\xb0\xb0" trims to "5" and is written back
    // as "500"). A byte outside ASCII is no part of a number.
    const std::string utf8 = text.toStdString();
    const auto* space = " \t\r\n";
    const auto from = utf8.find_first_not_of (space);

    if (from == std::string::npos)
        return {};

    const auto trimmed = utf8.substr (from, utf8.find_last_not_of (space) + 1 - from);
    const auto* first =
        trimmed.data() + (trimmed.size() > 1 && trimmed[0] == '+' && trimmed[1] != '-' ? 1 : 0);
    const auto* last = trimmed.data() + trimmed.size();
    double value = 0.0;

    // from_chars reads decimal numbers, "inf" and "nan" (no "0x"), whatever the host's locale.
    const auto [end, error] = std::from_chars (first, last, value);

    if (end != last || first == last || (error != std::errc() && error != std::errc::result_out_of_range))
        return {};

    // Beyond the double range: JUCE's reading gives an infinity or 0, as the C library would.
    if (error == std::errc::result_out_of_range)
        value = juce::String (trimmed).getDoubleValue();

    // Beyond the float range is out of every parameter's range.
    if (std::abs (value) > (double) std::numeric_limits<float>::max())
        return value > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();

    return (float) value;
}
} // namespace StateXmlCheck
