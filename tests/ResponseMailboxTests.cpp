// The single-slot hand-over of shaped responses to the audio thread.
#include "DSP/ResponseMailbox.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Builds a mono buffer of the given length at 48000 Hz. The length serves as the response's
// identity in these tests.
nuvar::ResponseMailbox::Response responseOfLength (int length)
{
    return { juce::AudioBuffer<float> (1, length), 48000.0, true };
}

// Takes what is waiting; the length of its buffer, or -1 for nothing.
int takeLength (nuvar::ResponseMailbox& mailbox)
{
    int length = -1;
    // The callback runs only when a response is waiting. Otherwise length stays -1.
    mailbox.take ([&] (nuvar::ResponseMailbox::Response& r)
                  {
                      auto moved = std::move (r.buffer);
                      length = moved.getNumSamples();
                  });
    return length;
}
} // namespace

TEST (ResponseMailbox, OnlyTheNewestWaitingResponseIsTakenAndOnlyOnce)
{
    nuvar::ResponseMailbox mailbox;
    EXPECT_EQ (takeLength (mailbox), -1);
    mailbox.post (responseOfLength (10));
    // The second post replaces the first before anything takes it, so 20 is taken, not 10.
    mailbox.post (responseOfLength (20));
    EXPECT_TRUE (mailbox.hasWaiting());
    EXPECT_EQ (takeLength (mailbox), 20);
    EXPECT_EQ (takeLength (mailbox), -1);
    mailbox.post (responseOfLength (30));
    // Discarding empties the slot, so the response of length 30 is never taken.
    mailbox.discard();
    EXPECT_EQ (takeLength (mailbox), -1);
}

TEST (ResponseMailbox, ASenderAndATakerOnTwoThreadsEndWithTheLastResponse)
{
    nuvar::ResponseMailbox mailbox;
    std::atomic<bool> done { false };
    std::atomic<int> lastTaken { -1 }, outOfOrder { 0 };
    std::thread taker ([&]
                       {
                           int previous = 0;
                           // The loop keeps going after done is set while something still waits,
                           // so the last post is always taken.
                           while (! done.load() || mailbox.hasWaiting())
                           {
                               const int length = takeLength (mailbox);
                               if (length < 0)
                                   continue;
                               // Lengths must strictly increase. A repeated or older length counts
                               // as out of order.
                               if (length <= previous)
                                   ++outOfOrder;
                               previous = length;
                               lastTaken = length;
                           }
                       });
    // Posts lengths 1 to 2000 in order, usually faster than the taker empties the slot.
    for (int i = 1; i <= 2000; ++i)
        mailbox.post (responseOfLength (i));
    done = true;
    taker.join();
    EXPECT_EQ (lastTaken.load(), 2000);
    EXPECT_EQ (outOfOrder.load(), 0) << "a response is never taken after a newer one";
}
