#include "platform/host/settings.h"

#include <stdlib.h>

#include "platform/platform.h"
#include "platform/host/live.h"
#include "platform/host/machine.h"

namespace {

constexpr size_t VALUE_SHOWN_MAX = 40;  // a longer value is cut, so the message stays one line

const char *setting(const char *name) {
    const char *value = getenv(name);
    return value && *value ? value : nullptr;
}

// The value as the message shows it: quoted, cut, and with control characters made visible.
std::string shown(const char *value) {
    std::string text = "\"";
    size_t i = 0;
    for (; value[i] && i < VALUE_SHOWN_MAX; ++i) {
        const unsigned char c = (unsigned char)value[i];
        text += c < 0x20 || c == 0x7F ? '?' : (char)c;
    }
    text += value[i] ? "...\"" : "\"";
    return text;
}

}  // namespace

std::string settings_problem(bool live) {
    const char *blaster = setting("BLASTER");
    if (blaster && !machine_blaster_valid(blaster))
        return "BLASTER=" + shown(blaster) +
               " is not a card setting (expected the form A220 I7 D1: port 200-2F0, IRQ 2-15, DMA 0-3; "
               "T1-6 and H5-7 with T6 where given)";
    const char *lead = setting("MODPLAYER_AUDIO_LEAD_MS");
    if (live && lead && !live_lead_ms_valid(lead))
        return "MODPLAYER_AUDIO_LEAD_MS=" + shown(lead) + " is not a number of milliseconds from " +
               std::to_string(LIVE_LEAD_MS_MIN) + " to " + std::to_string(LIVE_LEAD_MS_MAX);
    return "";
}

// Set and empty, BLASTER leaves the PC without a card, as machine_reset reads it.
void settings_reset_machine(void) { machine_reset(getenv("BLASTER")); }

uint8_t card_dma_channel_setting(uint8_t detected) {
    const MachineCard card = machine_card();
    return setting("BLASTER") && card.present ? card.dma_channel : detected;
}

uint8_t card_dma16_channel_setting(uint8_t detected) {
    const MachineCard card = machine_card();
    return setting("BLASTER") && card.present && card.dma16_given ? card.dma16_channel : detected;
}
