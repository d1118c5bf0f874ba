#pragma once

#include <QByteArray>

#include <cstdint>
#include <map>
#include <vector>

namespace nolv::capture::pulse {

// Mixes several inputs of 16-bit mono PCM, each arriving in irregular pieces at its own
// phase, into chunks of a fixed size taken on a steady clock.
//
// An input joins the mix once it holds one and a half chunks, so later pieces arrive before
// they are needed; after running dry it leaves the mix until it has refilled. An input that
// has ended contributes what it still holds and is then forgotten. A backlog beyond
// `maxBacklogChunks` (clock drift, a burst at start) is cut from its oldest end.
class PcmMixer
{
public:
    explicit PcmMixer(int chunkBytes, int maxBacklogChunks = 4);

    void append(std::uint32_t input, const char *data, qsizetype size);
    void appendSilence(std::uint32_t input, qsizetype size);
    // No more data for `input`; what it holds is still mixed.
    void finish(std::uint32_t input);
    void clear();

    // True once some input has joined the mix (the capture clock may start).
    bool hasStarted() const { return m_started; }
    bool isEmpty() const { return m_inputs.empty(); }
    int chunkBytes() const { return m_chunkBytes; }

    // One chunk of `chunkBytes`: the sum (saturated) of the inputs in the mix, silence where
    // none has data.
    QByteArray takeChunk();

private:
    struct Input
    {
        QByteArray pending;
        bool mixing = false;
        bool finished = false;
    };

    void update(Input &input);

    int m_chunkBytes;
    int m_maxBacklogBytes;
    bool m_started = false;
    std::map<std::uint32_t, Input> m_inputs;
    std::vector<int> m_sum;
};

} // namespace nolv::capture::pulse
