#pragma once

#include "capture/audio_source_info.h"

#include <QString>

#include <optional>

namespace nolv::sources {

using capture::AudioSourceInfo;
using capture::AudioSourceList;

// The operating system whose system processes are kept out of the chooser.
enum class HostOs { Linux, MacOS, Windows };

HostOs currentHostOs();

// A microphone, or the system audio mixed with the microphone: sound coming in rather than
// going out. Inputs are never system sources, are never denied as processes, and are listed
// after the system output and the applications: the microphones, then the mix.
bool isInputSource(const AudioSourceInfo &source);
// The whole system output (or a loopback of it): always kept and listed first.
bool preserveSystem(const AudioSourceInfo &source);
// Like preserveSystem, and also the "System Sounds" source: candidates for the default choice.
bool isSystem(const AudioSourceInfo &source);
// A label naming a process never worth capturing on `host` (or an empty label).
bool denyLabel(const QString &label, HostOs host);

// Removes repeated (id, label) pairs and denied labels, and sorts the system output first,
// then the applications, the microphones and the mix, each group by lower-case label.
AudioSourceList filterSources(const AudioSourceList &sources, HostOs host);
// Index of the default choice: the first system source, else the first one; none when empty.
std::optional<qsizetype> defaultSystemIn(const AudioSourceList &sources);
// The text the chooser shows for `source`; `selected` when it is the current choice.
QString displayLabel(const AudioSourceInfo &source, bool selected);
// Same length and, at every position, the same id and label.
bool sameSourceList(const AudioSourceList &a, const AudioSourceList &b);

} // namespace nolv::sources
