#pragma once

#include <juce_core/juce_core.h>

/**
    Checks made on the XML text of a stored state before JUCE's parser builds anything from it.

    The parser recurses once per level of nesting, so a deep document would overflow the stack
    before it could fail; a document type declaration can define entities that expand without
    end; and a root start tag cut short at the end of the text ("<PARAMETERS") parses as an empty
    root, which would reset every parameter to its default. A text may be parsed when it is
    complete, its elements nest no deeper than maxNesting, it has no document type declaration,
    and it holds nothing that the parser would skip or recover from in ways hard to follow
    (unterminated comments or quotes, malformed entities, attributes without quotes).

    Thread: any; nothing is kept between calls.
*/
namespace StateXmlCheck
{
/** Deepest element nesting a state may have; the plug-in's own state has depth 2. */
constexpr int maxNesting = 16;

/** The XML text of a state block as JUCE's binary XML framing holds it ("VC2!", a 32-bit length,
    the text; only the bytes present are taken): empty when the framing is wrong. */
juce::String textOf (const void* data, int sizeInBytes);

/** True when the parser may be given the text. */
bool mayBeParsed (const juce::String& text);
} // namespace StateXmlCheck
