#include "UntrustedFile.h"

#include <algorithm>

#if JUCE_WINDOWS
 #include <filesystem>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace nuvar::untrusted
{
#if JUCE_WINDOWS
bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    std::error_code error;
    if (! std::filesystem::is_regular_file (file.getFullPathName().toWideCharPointer(), error) || error)
        return false;
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return false;
    bytes.reset();
    // The size may change under us: never read past the limit.
    return stream.readIntoMemoryBlock (bytes, (ssize_t) maxBytes + 1) > 0 && (juce::int64) bytes.getSize() <= maxBytes;
}
#else
bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    if (maxBytes <= 0 || file == juce::File())
        return false;
    // Opened without waiting, so a pipe cannot block; what was opened is then
    // asked what it is, so nothing can be swapped in between the look and the read.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size > 0 && info.st_size <= maxBytes;
    juce::MemoryBlock read;
    if (ok)
    {
        read.setSize ((size_t) info.st_size + 1);
        size_t total = 0;
        for (;;)
        {
            const auto count = ::read (fd, static_cast<char*> (read.getData()) + total, read.getSize() - total);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
            {
                ok = count == 0;
                break;
            }
            total += (size_t) count;
            if (total == read.getSize())
            {
                // The file grew since it was asked its size: read on, up to the limit only.
                if ((juce::int64) total > maxBytes)
                {
                    ok = false;
                    break;
                }
                read.setSize (std::min ((size_t) maxBytes + 1, total * 2));
            }
        }
        ok = ok && total > 0;
        read.setSize (total);
    }
    ::close (fd);
    if (ok)
        bytes = std::move (read);
    return ok;
}
#endif
} // namespace nuvar::untrusted
