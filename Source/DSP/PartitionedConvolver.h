#pragma once

#include "RealFFT.h"

#include <memory>
#include <vector>

namespace nuvar
{
// Zero-latency convolution of one or two channels with a fixed response,
// non-uniformly partitioned. The first part of the response is cut into
// pieces of the block size (rounded up to a power of two) and convolved on
// every call, however few samples it brings; later parts use ever larger
// pieces, each level computed at once when its input block fills, which is
// early enough because a piece of size P starts at least P samples into the
// response. Each level keeps the spectra of its past input blocks (a
// frequency-domain delay line) and multiplies them with the response's.
//
// Construction partitions and transforms the response (allocates, off the
// audio thread); reset() and process() neither allocate nor lock.
class PartitionedConvolver
{
public:
    // How the response is cut: pieces of the block size up to `firstTail`
    // samples, then levels of size firstTail, firstTail * growth, ... (each
    // with growth - 1 pieces) up to pieces of `largest` samples, which carry
    // the rest. growth 0: one level of firstTail pieces carries all the rest.
    struct Scheme
    {
        int firstTail = 8192;
        int growth = 8;
        int largest = 8192;
    };
    // The scheme measured fastest for a block size.
    static Scheme schemeFor (int blockSize) noexcept;

    // `response` holds numResponseChannels channels of `length` samples; a
    // single channel serves every side. Channel c of the input is convolved
    // with response channel min (c, numResponseChannels - 1).
    PartitionedConvolver (const float* const* response, int numResponseChannels, int length, int maximumBlockSize,
                          int numChannels, Scheme scheme);
    PartitionedConvolver (const float* const* response, int numResponseChannels, int length, int maximumBlockSize, int channelCount = 2)
        : PartitionedConvolver (response, numResponseChannels, length, maximumBlockSize, channelCount, schemeFor (maximumBlockSize))
    {
    }

    int getResponseLength() const noexcept { return responseLength; }
    int getNumChannels() const noexcept { return numChannels; }

    // Forgets all past input.
    void reset() noexcept;

    // Convolves numChannels channels of numSamples samples (any count; input
    // and output may be the same buffers).
    void process (const float* const* input, float* const* output, int numSamples) noexcept;

private:
    struct Level
    {
        int partitionSize = 0, fftSize = 0, numPartitions = 0;
        int delayBlocks = 0; // whole blocks between the newest input and the first piece
        int ringLength = 0, ringPos = 0, fill = 0;
        std::unique_ptr<RealFFT> fft;
        struct Channel
        {
            std::vector<float> responseSpectra; // numPartitions x (re | im), scaled by 1 / fftSize
            std::vector<float> inputSpectra;    // ringLength x (re | im)
            std::vector<float> window;          // the last two blocks of input
            std::vector<float> pending;         // head: sum over the older pieces; tail: the output still to play
        };
        std::vector<Channel> channels;

        const float* inputSpectrum (const Channel& c, int blocksAgo) const noexcept
        {
            return c.inputSpectra.data() + (size_t) (((ringPos - blocksAgo) % ringLength + ringLength) % ringLength) * (size_t) fftSize;
        }
    };

    int responseLength = 0, numChannels = 0;
    Level head;
    std::vector<Level> tails;
    std::vector<float> spectrum, block; // scratch

    void buildLevel (Level& level, const float* const* response, int numResponseChannels, int offset, int partitionSize,
                     int numPartitions, int delayBlocks);
    void processHead (int channel, const float* input, float* output, int numSamples) noexcept;
    void processTail (Level& level, int channel, const float* input, float* output, int numSamples) noexcept;
    void finishBlock (Level& level) noexcept;
};
} // namespace nuvar
