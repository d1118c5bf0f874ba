#include "capture/pulse/pcm_mixer.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace nolv::capture::pulse {

PcmMixer::PcmMixer(int chunkBytes, int maxBacklogChunks)
    : m_chunkBytes(chunkBytes)
    , m_maxBacklogBytes(chunkBytes * maxBacklogChunks)
    , m_sum(std::size_t(chunkBytes / 2))
{
}

void PcmMixer::update(Input &input)
{
    if (!input.mixing && (input.pending.size() >= m_chunkBytes + m_chunkBytes / 2 || (input.finished && !input.pending.isEmpty()))) {
        input.mixing = true;
        m_started = true;
    }
}

void PcmMixer::append(std::uint32_t id, const char *data, qsizetype size)
{
    auto &input = m_inputs[id];
    input.finished = false;
    input.pending.append(data, size);
    update(input);
}

void PcmMixer::appendSilence(std::uint32_t id, qsizetype size)
{
    auto &input = m_inputs[id];
    input.finished = false;
    input.pending.append(size, '\0');
    update(input);
}

void PcmMixer::finish(std::uint32_t id)
{
    auto it = m_inputs.find(id);
    if (it == m_inputs.end())
        return;
    it->second.finished = true;
    if (it->second.pending.isEmpty())
        m_inputs.erase(it);
    else
        update(it->second);
}

void PcmMixer::clear()
{
    m_inputs.clear();
    m_started = false;
}

QByteArray PcmMixer::takeChunk()
{
    std::fill(m_sum.begin(), m_sum.end(), 0);
    for (auto it = m_inputs.begin(); it != m_inputs.end();) {
        auto &input = it->second;
        if (input.mixing) {
            // Whole samples only; a dangling odd byte waits for its partner.
            const qsizetype take = std::min<qsizetype>(m_chunkBytes, input.pending.size()) & ~qsizetype(1);
            const auto *samples = reinterpret_cast<const uchar *>(input.pending.constData());
            for (qsizetype i = 0; i < take / 2; ++i)
                m_sum[std::size_t(i)] += qFromLittleEndian<qint16>(samples + 2 * i);
            input.pending.remove(0, take);
            if (take < m_chunkBytes)
                input.mixing = false; // ran dry: refill before mixing again
            if (input.pending.size() > m_maxBacklogBytes)
                input.pending.remove(0, (input.pending.size() - m_chunkBytes) & ~qsizetype(1));
        }
        if (input.finished && input.pending.isEmpty())
            it = m_inputs.erase(it);
        else
            ++it;
    }
    QByteArray chunk(m_chunkBytes, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(chunk.data());
    for (std::size_t i = 0; i < m_sum.size(); ++i)
        qToLittleEndian<qint16>(qint16(std::clamp(m_sum[i], -32768, 32767)), out + 2 * i);
    return chunk;
}

} // namespace nolv::capture::pulse
