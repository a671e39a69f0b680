/*
 * Answers questions about the simulated PC's card by trying it out. The card is detected once per
 * question, formats are started on it through the shared core, and the outcome becomes either a
 * phrase for messages or the options --best settles on. Both routes begin with find_card, which
 * resets the PC, and reset it again after their trial starts, so no trial's state is left behind.
 */
#include "tools/modplay/card_formats.h"

#include "output/detect.h"
#include "platform/host/host_pc.h"
#include "platform/platform.h"
#include "tools/modplay/core/formats.h"

namespace {

// A freshly reset PC's card, found as modplay finds it for a song.
bool find_card(ModplayCard *card) {
    // The reset comes before detection so that nothing an earlier trial left in the modelled PC
    // can affect the answer.
    host_pc_reset();
    uint8_t dma = 0;
    // Zero means found. On any other result card->dma is never set, so a caller must not use the
    // card after false.
    if (card_detect(&card->port, &card->irq, &dma) != 0) return false;
    card->dma = card_dma_channel_setting(dma);
    return true;
}

bool plays(const ModplayCard &card, uint8_t channels, uint8_t bits, uint32_t rate, uint8_t interpolation,
           uint8_t voices) {
    OutputFormat format = {channels, bits, 0};
    format.interpolation = interpolation;
    return modplay_card_plays(card, format, rate, voices);
}

// The highest of the rates tried at which the card plays the channels and bits; 0 for none.
uint32_t highest_rate(const ModplayCard &card, uint8_t channels, uint8_t bits, uint8_t voices) {
    // Highest first, because the first success is returned. The result is one of these three
    // rates, not the card's exact limit: a card that refuses the first two and plays the third
    // gives 22050.
    static const uint32_t Rates[] = {MODPLAY_FORMAT_RATE_MAX, MODPLAY_RATE_MAX, 22050};
    for (uint32_t rate : Rates)
        if (plays(card, channels, bits, rate, OUTPUT_INTERPOLATION_NEAREST, voices)) return rate;
    return 0;
}

}  // namespace

std::string modplay_format_text(const OutputFormat &format, uint32_t rate) {
    char text[80];
    modplay_format_text(format, rate, text, sizeof text);
    return text;
}

std::string modplay_card_reach(uint8_t voices) {
    ModplayCard card;
    if (!find_card(&card)) return "nothing (no card answers)";
    const uint32_t mono8 = highest_rate(card, 1, 8, voices);
    const uint32_t stereo8 = highest_rate(card, 2, 8, voices);
    const uint32_t mono16 = highest_rate(card, 1, 16, voices);
    const uint32_t stereo16 = highest_rate(card, 2, 16, voices);
    // Linear reading goes through the formats' own transfers, which the first cards lack.
    const bool reads_linear = plays(card, 1, 8, MODPLAY_RATE_DEFAULT, OUTPUT_INTERPOLATION_LINEAR, voices);
    // The answers are already in locals, so the PC can be reset before they are put into words.
    host_pc_reset();
    const std::string nearest_only = reads_linear ? "" : ", without linear interpolation";
    // Testing stereo16 alone against 0 is enough, as the other three must equal it; four refusals
    // would also be equal, and this keeps them out.
    if (stereo16 && stereo16 == mono16 && mono16 == stereo8 && stereo8 == mono8)
        return "8- or 16-bit, mono or stereo, up to " + std::to_string(stereo16) + " Hz" + nearest_only;
    std::string reach;
    const struct {
        uint32_t rate;
        const char *name;
    } parts[] = {{mono8, "8-bit mono"}, {stereo8, "8-bit stereo"}, {mono16, "16-bit mono"}, {stereo16, "16-bit stereo"}};
    for (const auto &part : parts) {
        // A rate of 0 marks a refused format, which is left out of the phrase.
        if (!part.rate) continue;
        reach += std::string(reach.empty() ? "" : " and ") + part.name + " up to " + std::to_string(part.rate) + " Hz";
    }
    if (!stereo8 && !mono16 && !stereo16) reach += " only";
    return reach.empty() ? "nothing modplay asks for" : reach + nearest_only;
}

bool modplay_resolve_best(ModplayOptions *options, std::string *error) {
    ModplayCard card;
    if (!find_card(&card)) {
        *error = "--best: the modelled Sound Blaster did not answer";
        return false;
    }
    // Reached only with a card found, so a failed detection leaves the options as they were.
    modplay_choose_best(card, options);
    host_pc_reset();
    return true;
}
