#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/**
    Checks made on the XML text of a stored state before JUCE's parser builds anything from it.

    The parser recurses once per level of nesting, so a deep document would overflow the stack
    before it could fail; a document type declaration can define entities that expand without
    end; and a root start tag cut short at the end of the text ("<PARAMETERS") parses as an empty
    root, which would reset every parameter to its default. A text may be parsed when it is
    complete, its elements nest no deeper than maxNesting, it has no document type declaration,
    and it holds nothing that the parser would skip or recover from in ways hard to follow
    (unterminated comments or quotes, malformed entities, attributes without quotes).

    Size: the plug-in's own state is under 1 KB (ten elements of two attributes below the root).
    A state far larger than that, or with far more elements or attributes, was not written by it:
    parsing such a state would cost seconds and gigabytes, and whatever unknown content it holds
    would stay in the parameter tree and be written back into every later state. Such a state is
    refused before it is converted or parsed, and a refused state changes nothing.

    Thread: any; nothing is kept between calls.
*/
namespace StateXmlCheck
{
/** Deepest element nesting a state may have; the plug-in's own state has depth 2. */
constexpr int maxNesting = 16;

/** Largest state block taken, in bytes: about a hundred times the plug-in's own. */
constexpr int maxBytes = 64 * 1024;

/** Most elements a state may hold, the root included; the plug-in's own has 11. */
constexpr int maxElements = 64;

/** Most attributes one element may have; the plug-in writes 2 at most. */
constexpr int maxAttributes = 8;

/** The XML text of a state block as JUCE's binary XML framing holds it ("VC2!", a 32-bit length,
    the text; only the bytes present are taken): empty when the framing is wrong or the block is
    larger than maxBytes. */
juce::String textOf (const void* data, int sizeInBytes);

/** True when the parser may be given the text. */
bool mayBeParsed (const juce::String& text);

/** The number a parameter's "value" attribute holds: a decimal number ("40", "-62.0", "1e38"),
    or "inf" or "nan" with an optional sign, as the state writes them, with surrounding space
    allowed. Empty for anything else ("", "abc", "0x40", "40 %", or digits followed by bytes that
    are no valid UTF-8), which the parameter tree would read as 0 or as the digits. */
std::optional<float> numberIn (const juce::String& text);
} // namespace StateXmlCheck
