/*
 * Checks, opens, reads and writes the files a command-line render uses, reporting refusals as a
 * RenderError with a one-line message. Paths are classified with stat, following links, before
 * use, so folders, devices, FIFOs and sockets are refused before anything is opened. Output goes
 * to a '.name.partial' file beside the target and is renamed over it only once fully written,
 * while signal handlers remove that file if the render is interrupted. AudioFileSource and
 * WavFileSink move audio through chunks of about 65536 frames, a whole multiple of the block size,
 * so memory stays flat for any length.
 */
#include "RenderFiles.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvar::render
{
namespace
{
// stat follows symbolic links, so a link reports what it points to and a dangling link fails.
bool statOf (const juce::File& file, struct stat& info)
{
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

// The path with every link in its folder resolved (the file itself need not exist).
juce::String resolvedPath (const juce::File& file)
{
    // The whole path is tried first. A file that does not exist yet makes realpath fail, so the
    // folder is resolved and the name appended; if even the folder cannot be resolved, the path
    // comes back as given.
    char resolved[PATH_MAX];
    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::String::fromUTF8 (resolved);
    if (::realpath (file.getParentDirectory().getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::File (juce::String::fromUTF8 (resolved)).getChildFile (file.getFileName()).getFullPathName();
    return file.getFullPathName();
}

// A link to a regular file is written through, so the link stays a link.
juce::File writeTargetOf (const juce::File& destination)
{
    // lstat reports the link itself and kindOf then follows it, so only a link to an existing
    // regular file is swapped for its resolved target; a dangling link or a link to a folder stays
    // as given.
    struct stat info {};
    if (::lstat (destination.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode)
        && kindOf (destination) == PathKind::regularFile)
        return juce::File (resolvedPath (destination));
    return destination;
}

// Being in the same folder keeps the later rename on one file system, and getNonexistentChildFile
// picks another name when '.name.partial' is already taken.
juce::File temporaryBeside (const juce::File& destination)
{
    return destination.getParentDirectory().getNonexistentChildFile ("." + destination.getFileName() + ".partial", "", false);
}

bool moveOver (const juce::File& from, const juce::File& to)
{
    // rename() replaces the destination in one step; the framework's move
    // deletes it first, which would remove a device node or leave nothing on failure.
    return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

// The temporary output being written, removed when the render is interrupted
// (Ctrl-C, a closed terminal, a kill), so nothing half-written is left behind.
char temporaryInProgress[PATH_MAX] = {};
const int interruptions[] = { SIGINT, SIGTERM, SIGHUP };
struct sigaction previousActions[3];

// Runs as a signal handler and uses only unlink, signal and raise. After removing the temporary it
// restores the default action and raises the signal again, so the process still ends as that
// signal normally ends it.
void removeTemporaryAndStop (int signalNumber)
{
    if (temporaryInProgress[0] != 0)
        ::unlink (temporaryInProgress);
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

// The path is copied into the fixed buffer before handlers are installed, so a handler never runs
// without it. A path too long for the buffer leaves both untouched, and that render is not cleaned
// up on interruption.
void watchInterruptions (const juce::File& temporary)
{
    const auto path = temporary.getFullPathName().toStdString();
    if (path.size() >= sizeof (temporaryInProgress))
        return;
    std::memcpy (temporaryInProgress, path.c_str(), path.size() + 1);
    struct sigaction action {};
    action.sa_handler = removeTemporaryAndStop;
    sigemptyset (&action.sa_mask);
    for (size_t i = 0; i < std::size (interruptions); ++i)
        ::sigaction (interruptions[i], &action, &previousActions[i]);
}

// An empty buffer means nothing was installed, so there is nothing to restore. Clearing it makes a
// second call, as from commit and then the destructor, do nothing.
void stopWatchingInterruptions()
{
    if (temporaryInProgress[0] == 0)
        return;
    for (size_t i = 0; i < std::size (interruptions); ++i)
        ::sigaction (interruptions[i], &previousActions[i], nullptr);
    temporaryInProgress[0] = 0;
}

// Matches the format names of the framework's WAV and AIFF readers; any other format skips the
// length cap in openAudioFile.
bool isUncompressed (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
}
} // namespace

// Anything stat cannot reach, such as a dangling link or a folder that cannot be searched, counts
// as missing.
PathKind kindOf (const juce::File& file)
{
    struct stat info {};
    if (! statOf (file, info))
        return PathKind::missing;
    if (S_ISREG (info.st_mode))
        return PathKind::regularFile;
    if (S_ISDIR (info.st_mode))
        return PathKind::folder;
    return PathKind::other;
}

// An empty File never matches, not even another empty one. Device and inode catch hard links and
// symbolic links that text comparison would miss. When neither exists, resolved paths are
// compared; when only one exists, they differ.
bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == juce::File() || b == juce::File())
        return false;
    struct stat infoA {}, infoB {};
    const bool aExists = statOf (a, infoA), bExists = statOf (b, infoB);
    if (aExists && bExists)
        return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
    return ! aExists && ! bExists && resolvedPath (a) == resolvedPath (b);
}

void requireRegularFile (const juce::File& file, const juce::String& what)
{
    switch (kindOf (file))
    {
        case PathKind::regularFile: return;
        case PathKind::missing: throw RenderError { what + " file not found: " + file.getFullPathName() };
        case PathKind::folder: throw RenderError { what + " file is not a regular file (it is a folder): " + file.getFullPathName() };
        case PathKind::other:
            throw RenderError { what + " file is not a regular file (a device, FIFO or socket): " + file.getFullPathName() };
    }
}

// A missing file is accepted because it will be created, but only if its folder exists; an
// existing regular file will be replaced.
void requireWritablePath (const juce::File& file, const juce::String& what)
{
    switch (kindOf (file))
    {
        case PathKind::missing:
        case PathKind::regularFile: break;
        case PathKind::folder: throw RenderError { what + " path is a folder, not a file: " + file.getFullPathName() };
        case PathKind::other:
            throw RenderError { what + " path exists and is not a regular file (a device, FIFO or socket): " + file.getFullPathName() };
    }
    if (! file.getParentDirectory().isDirectory())
        throw RenderError { what + " folder does not exist: " + file.getParentDirectory().getFullPathName() };
}

// The checks run from the path's kind, to a format claiming the extension, to a reader parsing the
// contents, then channels and rate, so the message names the first thing wrong.
std::unique_ptr<juce::AudioFormatReader> openAudioFile (juce::AudioFormatManager& formats, const juce::File& file,
                                                        const juce::String& what)
{
    const auto path = file.getFullPathName();
    const auto kind = kindOf (file);
    if (kind == PathKind::missing)
        throw RenderError { what + " file not found: " + path };
    if (kind == PathKind::folder)
        throw RenderError { what + " file is not readable audio (it is a folder): " + path };
    if (kind == PathKind::other)
        throw RenderError { what + " file is not readable audio (not a regular file but a device, FIFO or socket): " + path };

    juce::AudioFormat* format = nullptr;
    for (int i = 0; i < formats.getNumKnownFormats() && format == nullptr; ++i)
        if (formats.getKnownFormat (i)->canHandleFile (file))
            format = formats.getKnownFormat (i);
    if (format == nullptr)
        throw RenderError { what + " file is not readable audio (unknown extension '" + file.getFileExtension()
                            + "'; the renderer reads " + formats.getWildcardForAllFormats().replace (";", " ") + "): " + path };

    std::unique_ptr<juce::AudioFormatReader> reader;
    // The stream is handed to createReaderFor with ownership, so the reader deletes it, even when
    // the contents cannot be parsed.
    if (auto stream = file.createInputStream())
        reader.reset (format->createReaderFor (stream.release(), true));
    if (reader == nullptr)
        throw RenderError { what + " file is not readable audio (its contents are not "
                            + format->getFormatName().upToLastOccurrenceOf (" file", false, false) + " audio): " + path };

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw RenderError { what + " file must be mono or stereo, not " + juce::String (reader->numChannels) + " channels: " + path };
    // The negated range test also fails a NaN rate. Clamping to 0 through 1e15 is only for
    // printing the rate as a whole number.
    if (! (reader->sampleRate >= minimumSampleRate && reader->sampleRate <= maximumSampleRate))
        throw RenderError { what + " file's sample rate of " + juce::String ((juce::int64) juce::jlimit (0.0, 1.0e15, reader->sampleRate)) + " Hz is outside what the processor supports ("
                            + juce::String (minimumSampleRate, 0) + " to " + juce::String (maximumSampleRate, 0) + " Hz): " + path };

    // An uncompressed file cannot hold more frames than it has bytes for: a
    // header claiming more would otherwise render silence for days.
    if (isUncompressed (*reader))
    {
        // Bytes per frame is channels times whole bytes per sample, at least one. For stereo
        // 16-bit that is 4, so a 1,000,000-byte file caps the length at 250,000 frames.
        const auto bytesPerFrame = (juce::int64) reader->numChannels * juce::jmax (1, (int) reader->bitsPerSample / 8);
        reader->lengthInSamples = juce::jmin (reader->lengthInSamples, file.getSize() / bytesPerFrame);
    }
    reader->lengthInSamples = juce::jmax ((juce::int64) 0, reader->lengthInSamples);
    return reader;
}

juce::MemoryBlock readStateFile (const juce::File& file)
{
    requireRegularFile (file, "state");
    // The size is checked before reading, so an oversized file is refused without loading it.
    const auto size = file.getSize();
    if (size > maximumStateFileBytes)
        throw RenderError { "state file is too large (" + juce::String (size) + " bytes; a saved state is at most "
                            + juce::String (maximumStateFileBytes >> 20) + " MiB): " + file.getFullPathName() };

    juce::MemoryBlock block;
    juce::FileInputStream stream (file);
    // A short read, such as a file that shrank after getSize, is refused rather than returned
    // partly filled.
    if (! stream.openedOk() || stream.readIntoMemoryBlock (block, size) != (size_t) size)
        throw RenderError { "state file cannot be read: " + file.getFullPathName() };
    return block;
}

void writeFileAtomically (const juce::File& destination, const juce::MemoryBlock& data, const juce::String& what)
{
    const auto target = writeTargetOf (destination);
    const auto temporary = temporaryBeside (target);
    bool ok = false;
    {
        juce::FileOutputStream stream (temporary);
        ok = stream.openedOk() && stream.write (data.getData(), data.getSize());
        stream.flush();
        ok = ok && stream.getStatus().wasOk();
    }
    // The temporary is removed on any failure, and the message names the path the caller gave, not
    // the resolved target.
    if (! ok || ! moveOver (temporary, target))
    {
        temporary.deleteFile();
        throw RenderError { "cannot write " + what + " file: " + destination.getFullPathName() };
    }
}

//==============================================================================
AudioFileSource::AudioFileSource (std::unique_ptr<juce::AudioFormatReader> readerToUse, int blockSize)
    : reader (std::move (readerToUse)),
      chunk ((int) reader->numChannels, juce::jmax (blockSize, streamChunkSamples / blockSize * blockSize))
{
}

int AudioFileSource::getNumChannels() const
{
    return (int) reader->numChannels;
}

// Clearing first keeps any part past the file's end silent. A start at or past the end reads
// nothing but still moves chunkStart.
void AudioFileSource::loadChunkAt (juce::int64 start)
{
    chunk.clear();
    if (start < reader->lengthInSamples)
        reader->read (&chunk, 0, (int) juce::jmin ((juce::int64) chunk.getNumSamples(), reader->lengthInSamples - start), start, true, true);
    chunkStart = start;
}

// Reloads at the requested start when no chunk is loaded yet, or when the request begins before it
// or ends past it. With 65536-frame chunks and 512-frame blocks, that is one reader call per 128
// blocks.
void AudioFileSource::read (juce::AudioBuffer<float>& bus, juce::int64 start, int count)
{
    if (chunkStart < 0 || start < chunkStart || start + count > chunkStart + chunk.getNumSamples())
        loadChunkAt (start);
    bus.clear();
    const int offset = (int) (start - chunkStart);
    for (int ch = 0; ch < bus.getNumChannels(); ++ch)
        bus.copyFrom (ch, 0, chunk, juce::jmin (ch, chunk.getNumChannels() - 1), offset, count);
}

//==============================================================================
WavFileSink::WavFileSink (const juce::File& destinationToUse, double sampleRate, int numChannels, int blockSize)
    : destination (writeTargetOf (destinationToUse)),
      temporary (temporaryBeside (destination)),
      chunk (numChannels, juce::jmax (blockSize, streamChunkSamples / blockSize * blockSize))
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (temporary.createOutputStream());
    // The writer takes a raw stream pointer, so the unique_ptr keeps ownership and deletes the
    // stream itself if no writer is made.
    if (stream != nullptr)
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, 32, {}, 0));
    if (writer == nullptr)
    {
        stream.reset();
        temporary.deleteFile();
        throw RenderError { "cannot write output file: " + destinationToUse.getFullPathName() };
    }
    stream.release(); // the writer owns the stream now
    // Handlers are installed only once a writer holds the temporary.
    watchInterruptions (temporary);
}

WavFileSink::~WavFileSink()
{
    stopWatchingInterruptions();
    // Without a commit, the writer is closed before the temporary is deleted.
    if (! committed)
    {
        writer.reset();
        temporary.deleteFile();
    }
}

bool WavFileSink::write (const juce::AudioBuffer<float>& bus, int count)
{
    // Peak and sum of squares are taken in double precision over every sample offered, before
    // buffering.
    for (int ch = 0; ch < chunk.getNumChannels(); ++ch)
    {
        const float* samples = bus.getReadPointer (ch);
        for (int i = 0; i < count; ++i)
        {
            const double x = samples[i];
            peak = std::max (peak, std::abs (x));
            sumOfSquares += x * x;
        }
    }

    int done = 0;
    while (done < count)
    {
        // Only what fits is copied. With 65,000 of 65,536 frames filled and 1,024 offered, 536 go
        // in, the chunk is flushed, and the other 488 start the next chunk.
        const int now = juce::jmin (count - done, chunk.getNumSamples() - chunkFill);
        for (int ch = 0; ch < chunk.getNumChannels(); ++ch)
            chunk.copyFrom (ch, chunkFill, bus, ch, done, now);
        chunkFill += now;
        done += now;
        // A failed write returns at once without counting this call in samplesWritten.
        if (chunkFill == chunk.getNumSamples() && ! flushChunk())
            return false;
    }
    samplesWritten += count;
    return true;
}

bool WavFileSink::flushChunk()
{
    // An empty chunk counts as written, and the fill is reset even after a failed write.
    const bool ok = chunkFill == 0 || writer->writeFromAudioSampleBuffer (chunk, 0, chunkFill);
    chunkFill = 0;
    return ok;
}

void WavFileSink::commit()
{
    // The last partial chunk is flushed and the writer destroyed, which finishes the WAV header
    // and closes the file, before the temporary is renamed.
    bool ok = flushChunk() && writer->flush();
    writer.reset();
    ok = ok && moveOver (temporary, destination);
    stopWatchingInterruptions();
    if (! ok)
    {
        temporary.deleteFile();
        throw RenderError { "cannot write output file: " + destination.getFullPathName() };
    }
    // Only a successful move keeps the destructor from deleting the temporary.
    committed = true;
}

double WavFileSink::getRms() const
{
    // The mean runs over every sample of every channel: 48,000 stereo frames give a divisor of
    // 96,000. With nothing written, the RMS is zero.
    const double count = (double) samplesWritten * chunk.getNumChannels();
    return count > 0.0 ? std::sqrt (sumOfSquares / count) : 0.0;
}
} // namespace nuvar::render
