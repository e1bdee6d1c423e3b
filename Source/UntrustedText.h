#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// Vetting of text that arrives from outside (a host's project, a preset file,
// a network answer) before the framework's readers see it. Those readers
// recurse once per level of nesting and expand a document type's entities
// without bound, so a hostile text is refused here, in one linear pass.
namespace nuvar::untrusted
{
// Our XML documents: a saved state holds a response of up to 8 MiB in the
// framework's base-64 form (about 11.2 MB of text) plus a few kilobytes of
// settings; nothing larger is one of ours.
constexpr size_t maxXmlBytes = 16 * 1024 * 1024;
// A state is at most four levels deep (state, slot wrapper, snapshot,
// parameter). Older builds could leave a wrapper inside a snapshot, so some
// room is left for those; the framework's reader uses one stack frame chain
// per level, and a host thread may have a small stack.
constexpr int maxXmlDepth = 32;
// 72 parameters in the live tree and as many in the one slot, plus wrappers:
// a few hundred elements. The limit leaves room for the nested wrappers of
// older builds while keeping the work of a restore small.
constexpr int maxXmlElements = 4096;
// A state's root carries about ten attributes, a parameter two; each one
// costs the framework's value tree a search of those before it when it is
// turned back into XML, so very wide elements make every later save slow.
constexpr int maxXmlAttributesPerElement = 256;

// A version answer is one short JSON object.
constexpr size_t maxJsonBytes = 4096;
// The framework's JSON reader recurses once per array or object.
constexpr int maxJsonDepth = 8;

// Whether the bytes are well-formed UTF-8 (no stray continuation bytes, no
// lead byte without all of its continuations, no overlong forms or
// surrogates). The framework's own check lets some broken sequences through,
// and its readers then run past the end of the text.
bool isWellFormedUtf8 (const void* data, size_t size);

// Why XML text is refused, or empty when it may be parsed: the size, the
// encoding, any document type declaration or other markup declaration, any
// entity other than the five predefined ones and character references, the
// depth and the element and attribute counts. A leading byte-order mark is
// allowed. Linear in the size of the text.
juce::String whyXmlIsRefused (const void* data, size_t size);

// The parsed document, or nothing when the text is refused or does not parse.
std::unique_ptr<juce::XmlElement> parseXml (const void* data, size_t size);

// Why JSON text is refused, or empty: the size, the encoding and the depth of
// nesting. Linear in the size of the text.
juce::String whyJsonIsRefused (const void* data, size_t size);

// The parsed value, or a void value when the text is refused or does not parse.
juce::var parseJson (const void* data, size_t size);
} // namespace nuvar::untrusted
