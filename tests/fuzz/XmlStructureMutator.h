#pragma once

#include <random>
#include <string>

// Changes to the structure of an XML document (which may hold repeats, see
// RepeatExpansion.h) for the fuzzing program's mutator: the steps a hostile
// document is built from, which changing, inserting or splicing bytes
// reaches only by chance.
namespace halcyne_fuzz
{
// Multiplies the count of one repeat.
bool raiseRepeatCount (std::string& xml, std::minstd_rand& random);
// Puts one element inside many levels of elements, written as repeats.
bool wrapElementInLevels (std::string& xml, std::minstd_rand& random);
// Puts one element inside a repeat, so it comes many times.
bool repeatElement (std::string& xml, std::minstd_rand& random);
// Declares an entity in the document type (adding one when there is none),
// in terms of an entity already declared when there is one, and refers to
// it: in place of a reference to another entity, or in a new attribute.
bool addEntityReferencingAnother (std::string& xml, std::minstd_rand& random);

// One of the changes above, chosen with `random`; false when none of them
// finds anything to change.
bool mutateXmlStructure (std::string& xml, std::minstd_rand& random);
} // namespace halcyne_fuzz
