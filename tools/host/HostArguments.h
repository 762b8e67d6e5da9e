#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/**
    How the console host reads the numbers on its command line: the whole text must be the number,
    written in decimal ("512", "-0.5", "2.5e3"). Hexadecimal, "inf", "nan", empty texts, space and
    trailing characters ("48000x", "5 s") are not numbers; so the caller can refuse them, naming
    the argument and its range, instead of reading 0 or a prefix.

    Thread: any.
*/
namespace HostArguments
{
/** The finite number the text holds completely, or nothing. */
std::optional<double> decimal (const juce::String& text);

/** The whole number the text holds completely (digits with an optional sign), or nothing. */
std::optional<juce::int64> integer (const juce::String& text);
} // namespace HostArguments
