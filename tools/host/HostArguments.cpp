#include "tools/host/HostArguments.h"

#include <charconv>
#include <cmath>
#include <string>

namespace
{
/** The value from_chars reads from the whole text, or nothing when any character is left over. */
template <typename Number>
std::optional<Number> wholly (const juce::String& text)
{
    const std::string utf8 = text.toStdString();
    const auto* first = utf8.data() + (utf8.size() > 1 && utf8[0] == '+' && utf8[1] != '-' ? 1 : 0);
    const auto* last = utf8.data() + utf8.size();
    Number value{};

    // from_chars reads decimal only (no "0x"), ignores the locale and reports overflow.
    const auto [end, error] = std::from_chars (first, last, value);

    if (error != std::errc() || end != last || first == last)
        return {};

    return value;
}
} // namespace

namespace HostArguments
{
std::optional<double> decimal (const juce::String& text)
{
    const auto value = wholly<double> (text);

    // from_chars also reads "inf" and "nan", which are no number of seconds, hertz or samples.
    if (!value.has_value() || !std::isfinite (*value))
        return {};

    return value;
}

std::optional<juce::int64> integer (const juce::String& text)
{
    return wholly<juce::int64> (text);
}
} // namespace HostArguments
