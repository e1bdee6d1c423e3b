// Reading files from outside: regular files only, never more than the limit.
#include <gtest/gtest.h>

#include "UntrustedFile.h"

#include <sys/stat.h>
#include <unistd.h>

TEST (UntrustedFile, OnlyRegularFilesWithinTheLimitAreRead)
{
    // A child name that does not exist yet gives each run its own folder, so files left by an
    // earlier run cannot change the outcome.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("halcyne-untrusted-file", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto path = [&] (const char* name) { return folder.getChildFile (name).getFullPathName(); };
    // "zeros" links to an endless device and "pipe" is a named pipe with no writer; read as
    // ordinary files, both would block or never end, so both must be refused.
    ASSERT_EQ (symlink ("/dev/zero", path ("zeros").toRawUTF8()), 0);
    ASSERT_EQ (mkfifo (path ("pipe").toRawUTF8(), 0600), 0);
    ASSERT_TRUE (folder.getChildFile ("real").replaceWithText ("hello"));
    ASSERT_EQ (symlink (path ("real").toRawUTF8(), path ("link").toRawUTF8()), 0);
    ASSERT_TRUE (folder.getChildFile ("folder").createDirectory());
    // "limit" holds exactly the 1000 bytes passed as the limit below and "over" one byte more, so
    // both sides of the edge are tested.
    ASSERT_TRUE (folder.getChildFile ("limit").replaceWithText (juce::String::repeatedString ("x", 1000)));
    ASSERT_TRUE (folder.getChildFile ("over").replaceWithText (juce::String::repeatedString ("x", 1001)));
    ASSERT_TRUE (folder.getChildFile ("empty").create());

    struct Case { const char* name; size_t expectedSize; };
    const Case cases[] = {
        { "zeros", 0 }, { "pipe", 0 }, { "folder", 0 }, { "over", 0 }, { "empty", 0 }, { "missing", 0 },
        { "real", 5 }, { "link", 5 }, { "limit", 1000 },
    };
    for (const auto& c : cases)
    {
        juce::MemoryBlock bytes;
        // The result is expected true only when bytes came back: every refused case and the empty
        // file must return false and leave the block empty.
        EXPECT_EQ (nuvar::untrusted::readRegularFile (folder.getChildFile (c.name), 1000, bytes), c.expectedSize > 0) << c.name;
        EXPECT_EQ (bytes.getSize(), c.expectedSize) << c.name;
    }
    folder.deleteRecursively();
}
