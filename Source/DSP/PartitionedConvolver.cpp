/*
 * Convolves each channel with a long response at no added latency by splitting the response into
 * levels. The head cuts the first part into pieces of the host block size and transforms its
 * partly filled block on every call, so its output is ready at once. Each tail level takes later,
 * larger pieces, convolves a whole block when it fills and plays that result during its next
 * block. All levels and channels share the spectrum and block scratch buffers, and process drives
 * the head first, then the tails.
 */
#include "PartitionedConvolver.h"

#include "Float4.h"

#include <algorithm>
#include <cassert>

namespace nuvar
{
namespace
{
// Smallest power of two at or above n; any n up to 1 gives 1, and 300 gives 512.
int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// acc += x * h for spectra laid out as (re | im) of `bins` values each, where
// bin 0 packs two real values (DC in re, half the sampling rate in im).
void multiplyAdd (const float* x, const float* h, float* acc, int bins) noexcept
{
    const float* xr = x;
    const float* xi = x + bins;
    const float* hr = h;
    const float* hi = h + bins;
    float* ar = acc;
    float* ai = acc + bins;
    // Bin 0 holds two real values, so their products are taken before the loop, which treats bin 0
    // as an ordinary complex bin; they are written back after it.
    const float dc = ar[0] + xr[0] * hr[0], nyquist = ai[0] + xi[0] * hi[0];
    for (int k = 0; k < bins; k += 4)
    {
        const auto vxr = Float4::load (xr + k), vxi = Float4::load (xi + k);
        const auto vhr = Float4::load (hr + k), vhi = Float4::load (hi + k);
        (Float4::load (ar + k) + (vxr * vhr - vxi * vhi)).store (ar + k);
        (Float4::load (ai + k) + (vxr * vhi + vxi * vhr)).store (ai + k);
    }
    ar[0] = dc;
    ai[0] = nyquist;
}
} // namespace

// Measured with a 2.5 s stereo response (halcyne-bench --only scheme-sweep):
// small blocks gain from 1024-sample pieces between the head and the 8192-sample
// tail; from 512 on, the head's own pieces are cheap enough to carry the first
// 8192 samples.
PartitionedConvolver::Scheme PartitionedConvolver::schemeFor (int blockSize) noexcept
{
    // A 200-sample block rounds to 256 and gets 1024 as its first value; 300 rounds to 512 and
    // gets 8192, so no 1024-sample level is built.
    const int block = std::max (32, nextPowerOfTwo (blockSize));
    return { block <= 256 ? 1024 : 8192, 8, 8192 };
}

PartitionedConvolver::PartitionedConvolver (const float* const* response, int numResponseChannels, int length, int maximumBlockSize,
                                            int numChannelsToUse, Scheme scheme)
    : responseLength (std::max (1, length)), numChannels (std::max (1, numChannelsToUse))
{
    assert (numResponseChannels >= 1);
    // A level's transform is twice its piece, so every piece is a power of two no larger than half
    // the largest transform; the head block is also at least 32.
    const int blockSize = std::min (RealFFT::maxSize / 2, std::max (32, nextPowerOfTwo (maximumBlockSize)));
    const int largest = std::max (blockSize, std::min (RealFFT::maxSize / 2, nextPowerOfTwo (scheme.largest)));
    const int firstTail = std::min (largest, std::max (blockSize, nextPowerOfTwo (scheme.firstTail)));
    // A growth of zero or less puts every tail piece, each firstTail long, into one level;
    // otherwise each level's pieces are at least twice the previous level's.
    const int growth = scheme.growth <= 0 ? 0 : std::max (2, nextPowerOfTwo (scheme.growth));

    const int headLength = std::min (responseLength, firstTail);
    const int headPieces = (headLength + blockSize - 1) / blockSize;
    buildLevel (head, response, numResponseChannels, 0, blockSize, headPieces, 0);

    // Once the response reaches past the head, headPieces times blockSize equals firstTail, so
    // offset is always a multiple of size.
    int offset = headPieces * blockSize, size = firstTail;
    while (offset < responseLength)
    {
        const int piecesLeft = (responseLength - offset + size - 1) / size;
        const bool last = growth == 0 || size == largest;
        // Example with 256-sample blocks, firstTail 1024, growth 8 and a 110250-sample response:
        // the head takes 4 pieces, seven 1024-sample pieces cover 1024 to 8192, then one
        // 8192-sample level takes the last 13.
        const int pieces = last ? piecesLeft : std::min (growth - 1, piecesLeft);
        tails.emplace_back();
        // A tail already lags one block, since it plays each result during the block after;
        // delayBlocks adds offset / size - 1 more, 0 for both levels in that example.
        buildLevel (tails.back(), response, numResponseChannels, offset, size, pieces, offset / size - 1);
        offset += pieces * size;
        if (growth > 0)
            size = std::min (largest, size * growth);
    }

    int largestFFT = head.fftSize;
    for (const auto& level : tails)
        largestFFT = std::max (largestFFT, level.fftSize);
    spectrum.assign ((size_t) largestFFT, 0.0f);
    block.assign ((size_t) largestFFT, 0.0f);
}

void PartitionedConvolver::buildLevel (Level& level, const float* const* response, int numResponseChannels, int offset,
                                       int partitionSize, int numPartitions, int delayBlocks)
{
    level.partitionSize = partitionSize;
    level.fftSize = 2 * partitionSize;
    level.numPartitions = numPartitions;
    level.delayBlocks = delayBlocks;
    // The ring keeps enough past input spectra to cover the delay plus every piece.
    level.ringLength = delayBlocks + numPartitions;
    level.fft = std::make_unique<RealFFT> (level.fftSize);
    level.channels.resize ((size_t) numChannels);

    const auto n = (size_t) level.fftSize;
    // The 1/fftSize factor is applied once here to the response spectra, so the per-block path
    // scales nothing.
    const float scale = 1.0f / (float) level.fftSize;
    std::vector<float> piece (n);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& c = level.channels[(size_t) ch];
        // Channels past the response's own reuse its last channel, such as a mono response on both
        // sides of a stereo signal.
        const float* samples = response[std::min (ch, numResponseChannels - 1)];
        c.responseSpectra.assign ((size_t) numPartitions * n, 0.0f);
        for (int p = 0; p < numPartitions; ++p)
        {
            std::fill (piece.begin(), piece.end(), 0.0f);
            const int start = offset + p * partitionSize;
            // Pieces past the response's end, or a null channel pointer, stay zero; only the first
            // half of each piece is ever filled, which is the padding overlap-save needs.
            const int count = std::max (0, std::min (partitionSize, responseLength - start));
            if (samples != nullptr && count > 0)
                std::copy (samples + start, samples + start + count, piece.begin());
            float* re = c.responseSpectra.data() + (size_t) p * n;
            level.fft->forward (piece.data(), re, re + partitionSize);
            for (size_t k = 0; k < n; ++k)
                re[k] *= scale;
        }
        c.inputSpectra.assign ((size_t) level.ringLength * n, 0.0f);
        c.window.assign (n, 0.0f);
        // The head's pending holds a spectrum, the older pieces' sum; a tail's holds the samples
        // it plays during its next block.
        c.pending.assign (&level == &head ? n : (size_t) partitionSize, 0.0f);
    }
}

void PartitionedConvolver::reset() noexcept
{
    auto clearLevel = [] (Level& level)
    {
        level.ringPos = 0;
        level.fill = 0;
        for (auto& c : level.channels)
        {
            std::fill (c.inputSpectra.begin(), c.inputSpectra.end(), 0.0f);
            std::fill (c.window.begin(), c.window.end(), 0.0f);
            std::fill (c.pending.begin(), c.pending.end(), 0.0f);
        }
    };
    clearLevel (head);
    for (auto& level : tails)
        clearLevel (level);
}

// The newest piece of input (a partial block, zero beyond what has come) is
// transformed on every call; the older pieces' sum is kept from the call that
// began the block.
void PartitionedConvolver::processHead (int channel, const float* input, float* output, int numSamples) noexcept
{
    auto& c = head.channels[(size_t) channel];
    const int size = head.partitionSize, bins = size;
    const auto n = (size_t) head.fftSize;
    // The window is the previous block followed by the current one; the current half is zero past
    // what has come, because finishBlock clears it.
    std::copy (input, input + numSamples, c.window.begin() + size + head.fill);

    float* newest = c.inputSpectra.data() + (size_t) head.ringPos * n;
    head.fft->forward (c.window.data(), newest, newest + bins);

    // Only at a block's first call: older spectra cannot change within a block, so their sum is
    // kept in pending.
    if (head.fill == 0)
    {
        std::fill (c.pending.begin(), c.pending.end(), 0.0f);
        for (int p = 1; p < head.numPartitions; ++p)
            multiplyAdd (head.inputSpectrum (c, p), c.responseSpectra.data() + (size_t) p * n, c.pending.data(), bins);
    }
    std::copy (c.pending.begin(), c.pending.end(), spectrum.begin());
    multiplyAdd (newest, c.responseSpectra.data(), spectrum.data(), bins);
    head.fft->inverse (spectrum.data(), spectrum.data() + bins, block.data());
    // The second half of the inverse is the valid output, taken at this call's positions; output
    // is overwritten here, and the tails add into it afterwards.
    std::copy (block.data() + size + head.fill, block.data() + size + head.fill + numSamples, output);
}

// A later level plays what it computed when its last block filled, and
// collects the input for the next.
void PartitionedConvolver::processTail (Level& level, int channel, const float* input, float* output, int numSamples) noexcept
{
    auto& c = level.channels[(size_t) channel];
    // Filled by finishBlock when the level's previous block completed, so a level's first block
    // plays zeros.
    const float* playing = c.pending.data() + level.fill;
    for (int i = 0; i < numSamples; ++i)
        output[i] += playing[i];
    std::copy (input, input + numSamples, c.window.begin() + level.partitionSize + level.fill);
}

// A level's block is full: a tail level convolves it (all its pieces at
// once), and every level moves its window and delay line on by one block.
void PartitionedConvolver::finishBlock (Level& level) noexcept
{
    const int size = level.partitionSize, bins = size;
    const auto n = (size_t) level.fftSize;
    const bool isHead = &level == &head;
    for (auto& c : level.channels)
    {
        if (! isHead)
        {
            float* newest = c.inputSpectra.data() + (size_t) level.ringPos * n;
            level.fft->forward (c.window.data(), newest, newest + bins);
            // Only the first n values are cleared, since the shared scratch may be longer for a
            // larger level.
            std::fill (spectrum.begin(), spectrum.begin() + (std::ptrdiff_t) n, 0.0f);
            for (int p = 0; p < level.numPartitions; ++p)
                multiplyAdd (level.inputSpectrum (c, level.delayBlocks + p), c.responseSpectra.data() + (size_t) p * n, spectrum.data(), bins);
            level.fft->inverse (spectrum.data(), spectrum.data() + bins, block.data());
            std::copy (block.data() + size, block.data() + 2 * size, c.pending.begin());
        }
        // The current block becomes the previous one, and the cleared half is what processHead
        // treats as not yet arrived.
        std::copy (c.window.begin() + size, c.window.end(), c.window.begin());
        std::fill (c.window.begin() + size, c.window.end(), 0.0f);
    }
    level.fill = 0;
    // The slot taken next held the oldest spectrum, last read in the convolution just made.
    level.ringPos = (level.ringPos + 1) % level.ringLength;
}

void PartitionedConvolver::process (const float* const* input, float* const* output, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        // Every level's blocks start at multiples of the head's block size.
        const int count = std::min (numSamples - done, head.partitionSize - head.fill);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            processHead (ch, input[ch] + done, output[ch] + done, count);
            // The input is kept in the head's window: output may be the same buffer.
            const float* kept = head.channels[(size_t) ch].window.data() + head.partitionSize + head.fill;
            for (auto& level : tails)
                processTail (level, ch, kept, output[ch] + done, count);
        }
        head.fill += count;
        // Runs only after every channel's tails have read the kept input, since finishBlock shifts
        // the head window that input sits in.
        if (head.fill == head.partitionSize)
            finishBlock (head);
        for (auto& level : tails)
        {
            // Tail sizes are multiples of the head's and all levels started together, so fill
            // lands exactly on partitionSize.
            level.fill += count;
            if (level.fill == level.partitionSize)
                finishBlock (level);
        }
        done += count;
    }
}
} // namespace nuvar
