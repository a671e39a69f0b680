#include "tools/modplay/card_formats.h"

#include "output/detect.h"
#include "output/output_format.h"
#include "platform/host/host_pc.h"
#include "platform/platform.h"
#include "player/failure.h"
#include "player/sequencer.h"

namespace {

// The formats tried, best first: what a Sound Blaster 16, a Pro, a 2.0 and a 1.x play at most.
const ModplayFormat Ladder[] = {
    {2, 16, 44100, MODPLAY_INTERPOLATE_LINEAR},  // Sound Blaster 16
    {2, 8, 44100, MODPLAY_INTERPOLATE_LINEAR},   // none yet: preferred to the Pro's 22050 Hz
    {2, 8, 22050, MODPLAY_INTERPOLATE_LINEAR},   // Pro: its time constant counts both channels' bytes
    {1, 8, 44100, MODPLAY_INTERPOLATE_LINEAR},   // Sound Blaster 2.0: high-speed mono
    {1, 8, MODPLAY_RATE_DEFAULT, MODPLAY_INTERPOLATE_NEAREST},  // any Sound Blaster: the fixed format
};

struct Card {
    uint16_t port;
    uint8_t irq, dma;
};

// A freshly reset PC's card, found as modplay finds it for a song.
bool find_card(Card *card) {
    host_pc_reset();
    return card_detect(&card->port, &card->irq, &card->dma) == 0;
}

// Whether the card plays the format: a start with no song, stopped at once.
bool plays(const Card &card, const ModplayFormat &format, uint8_t voices) {
    modplay_format_choose(format);
    const bool started = player_start(nullptr, voices, (uint16_t)format.rate, card.port, card.irq,
                                      card_dma_channel_setting(card.dma), 0) == 0;
    if (started) player_stop();
    player_set_output_format(nullptr);
    return started;
}

// The highest of the rates tried at which the card plays the channels and bits; 0 for none.
uint32_t highest_rate(const Card &card, uint8_t channels, uint8_t bits, uint8_t voices) {
    static const uint32_t Rates[] = {MODPLAY_FORMAT_RATE_MAX, MODPLAY_RATE_MAX, 22050};
    for (uint32_t rate : Rates)
        if (plays(card, ModplayFormat{channels, bits, rate}, voices)) return rate;
    return 0;
}

}  // namespace

ModplayFormat modplay_format_asked(const ModplayOptions &options) {
    ModplayFormat format = {(uint8_t)(options.stereo ? 2 : 1), (uint8_t)options.bits, options.mix_rate};
    format.interpolation = (uint8_t)options.interpolation;
    format.separation = options.separation_given ? (int16_t)options.separation : -1;
    return format;
}

std::string modplay_format_text(const ModplayFormat &format) {
    return std::to_string(format.bits) + "-bit " + (format.channels == 2 ? "stereo" : "mono") + " at " +
           std::to_string(format.rate) + " Hz" +
           (format.interpolation == MODPLAY_INTERPOLATE_LINEAR ? " with linear interpolation" : "");
}

void modplay_format_choose(const ModplayFormat &format) {
    OutputFormat chosen = {format.channels, format.bits, 0};
    chosen.interpolation = format.interpolation == MODPLAY_INTERPOLATE_LINEAR ? OUTPUT_INTERPOLATION_LINEAR
                                                                              : OUTPUT_INTERPOLATION_NEAREST;
    if (format.separation >= 0) chosen.separation = (uint8_t)format.separation;
    player_set_output_format(&chosen);
}

std::string modplay_card_reach(uint8_t voices) {
    Card card;
    if (!find_card(&card)) return "nothing (no card answers)";
    const uint32_t mono8 = highest_rate(card, 1, 8, voices);
    const uint32_t stereo8 = highest_rate(card, 2, 8, voices);
    const uint32_t mono16 = highest_rate(card, 1, 16, voices);
    const uint32_t stereo16 = highest_rate(card, 2, 16, voices);
    // Linear reading goes through the formats' own transfers, which the first cards lack.
    ModplayFormat linear = {1, 8, MODPLAY_RATE_DEFAULT, MODPLAY_INTERPOLATE_LINEAR};
    const bool reads_linear = plays(card, linear, voices);
    host_pc_reset();
    const std::string nearest_only = reads_linear ? "" : ", without linear interpolation";
    if (stereo16 && stereo16 == mono16 && mono16 == stereo8 && stereo8 == mono8)
        return "8- or 16-bit, mono or stereo, up to " + std::to_string(stereo16) + " Hz" + nearest_only;
    std::string reach;
    const struct {
        uint32_t rate;
        const char *name;
    } parts[] = {{mono8, "8-bit mono"}, {stereo8, "8-bit stereo"}, {mono16, "16-bit mono"}, {stereo16, "16-bit stereo"}};
    for (const auto &part : parts) {
        if (!part.rate) continue;
        reach += std::string(reach.empty() ? "" : " and ") + part.name + " up to " + std::to_string(part.rate) + " Hz";
    }
    if (!stereo8 && !mono16 && !stereo16) reach += " only";
    return reach.empty() ? "nothing modplay asks for" : reach + nearest_only;
}

bool modplay_best_format(uint8_t voices, ModplayFormat *best) {
    Card card;
    if (!find_card(&card)) return false;
    bool found = false;
    for (const ModplayFormat &format : Ladder)
        if (plays(card, format, voices)) {
            *best = format;
            found = true;
            break;
        }
    host_pc_reset();
    return found;
}

bool modplay_resolve_best(ModplayOptions *options, std::string *error) {
    ModplayFormat best;
    if (!modplay_best_format((uint8_t)options->voices, &best)) {
        *error = "--best: the modelled Sound Blaster did not answer";
        return false;
    }
    options->stereo = best.channels == 2;
    options->bits = best.bits;
    options->mix_rate = best.rate;
    if (!options->interpolation_given) options->interpolation = best.interpolation;
    return true;
}
