// The modelled PC: wiring of the devices, the BIOS set-up at reset, and the simulated clock.
//
// Wiring: 8254 counter 0 -> IRQ 0; the DSP -> its BLASTER IRQ (IRQ 2 arrives as IRQ 9, as on an
// AT bus); the DSP takes its bytes from its 8237 channel; the 8259s answer the CPU through the
// vector table of the DOS extender. The clock plays the DSP's bytes up to each timer edge
// (stopping early at the end of a DSP block, whose interrupt is taken at that byte's instant);
// at equal instants the DSP's byte comes before the timer edge.
#include "platform/host/machine.h"

#include <string.h>

#include "platform/host/arena.h"
#include "platform/host/bios.h"
#include "platform/host/cpu.h"
#include "platform/host/dma8237.h"
#include "platform/host/dos_extender.h"
#include "platform/host/pic8259.h"
#include "platform/host/pit8254.h"
#include "platform/host/port_bus.h"
#include "platform/host/sb_dsp.h"
#include "platform/host/vga.h"

namespace {

// Far more than any sane set of handlers takes at once; a handler that re-raises its own line
// for ever would otherwise hang the caller, as it would hang a real PC.
constexpr int DELIVERIES_PER_OPENING_MAX = 4096;

constexpr uint8_t ISA_IRQ2 = 2;
constexpr uint8_t AT_IRQ2_LINE = 9;

struct Machine {
    uint64_t now;
    uint64_t port_access_time;
    MachineCard card;
    bool delivering;
};

Machine machine;

void deliver_pending(void) {
    if (machine.delivering) return;
    machine.delivering = true;
    uint8_t vector;
    for (int taken = 0; taken < DELIVERIES_PER_OPENING_MAX; ++taken) {
        if (!cpu_gate_is_open() || !pic8259_acknowledge(&vector)) break;
        interrupt_dispatch(vector);
    }
    machine.delivering = false;
}

void run_until(uint64_t target) {
    if (target < machine.now) return;
    for (;;) {
        const uint64_t edge = pit8254_next_edge();
        const uint64_t limit = edge < target ? edge : target;
        bool block_ended;
        const uint64_t reached = sb_dsp_run(limit, &block_ended);
        if (reached > machine.now) machine.now = reached;
        if (block_ended) {
            deliver_pending();
            continue;
        }
        if (edge > target) break;
        machine.now = edge;
        pit8254_fire();
        deliver_pending();
    }
    machine.now = target;
    sb_dsp_flush();
}

void after_port_access(void) {
    if (machine.port_access_time) run_until(machine.now + machine.port_access_time);
    deliver_pending();
}

bool parse_number(const char *&text, int base, uint32_t *value) {
    uint32_t result = 0;
    int digits = 0;
    for (;; ++text, ++digits) {
        const char c = *text;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (digit >= base || result > 0xFFFF) return false;
        result = result * (uint32_t)base + (uint32_t)digit;
    }
    *value = result;
    return digits > 0 && result <= 0xFFFF;
}

// The form a PC's BLASTER takes: A (hex port), I and D first and in that order, then only the
// fields a Sound Blaster 16 adds (H high DMA, M mixer port, P MIDI port, T card type), each once.
// Anything else (a stray word, another order) is not a card setting.
bool parse_blaster(const char *text, MachineCard *card) {
    *card = MachineCard{};
    bool have_port = false, have_irq = false, have_dma = false;
    uint32_t port = 0, irq = 0, dma = 0;
    static const char Fields[] = "aidhmpt";
    static const int Bases[] = {16, 10, 10, 10, 16, 16, 10};
    bool seen[sizeof Fields - 1] = {};
    uint32_t extra = 0;
    size_t fields_read = 0;
    while (*text) {
        if (*text == ' ' || *text == '\t') {
            ++text;
            continue;
        }
        const char field = (char)(*text | 0x20);  // letters in either case
        ++text;
        const char *known = strchr(Fields, field);
        if (!field || !known) return false;
        const size_t index = (size_t)(known - Fields);
        // A, I and D are the first three fields, in that order.
        if (fields_read < 3 ? index != fields_read : index < 3) return false;
        if (seen[index]) return false;
        seen[index] = true;
        ++fields_read;
        uint32_t *value = index == 0 ? &port : index == 1 ? &irq : index == 2 ? &dma : &extra;
        if (!parse_number(text, Bases[index], value)) return false;
        if (*text && *text != ' ' && *text != '\t') return false;
    }
    have_port = seen[0];
    have_irq = seen[1];
    have_dma = seen[2];
    if (!have_port || !have_irq || !have_dma) return false;
    if (port < 0x200 || port > 0x2F0 || port % 0x10) return false;
    if (irq < 2 || irq > 15 || dma > 3) return false;
    *card = MachineCard{true, (uint16_t)port, (uint8_t)irq, (uint8_t)dma};
    return true;
}

}  // namespace

uint64_t sim_clock_now(void) { return machine.now; }

bool machine_reset(const char *blaster) {
    sb_dsp_set_sink(AudioSink{nullptr, nullptr});
    port_bus_after_access = nullptr;
    cpu_gate_opened = nullptr;
    cpu_reset();
    port_bus_detach_all();
    arena_clear();
    machine = Machine{};

    MachineCard card;
    const bool understood = parse_blaster(blaster ? blaster : MACHINE_DEFAULT_BLASTER, &card);
    machine.card = card;

    pic8259_reset();
    pit8254_reset();
    dma8237_reset();
    dma8237_attach();
    if (card.present)
        sb_dsp_reset(card.port, card.irq == ISA_IRQ2 ? AT_IRQ2_LINE : card.irq, card.dma_channel);
    else
        sb_dsp_remove();
    dos_extender_reset();
    vga_reset();
    bios_power_on_self_test();

    port_bus_after_access = after_port_access;
    cpu_gate_opened = deliver_pending;
    return understood || (blaster && !*blaster);
}

MachineCard machine_card(void) { return machine.card; }

bool machine_blaster_valid(const char *blaster) {
    MachineCard card;
    return blaster && parse_blaster(blaster, &card);
}

uint64_t machine_time(void) { return machine.now; }

// Past the clock's 357 days the machine simply stops at the end of time.
void machine_advance(uint64_t units) {
    run_until(units > UINT64_MAX - machine.now ? UINT64_MAX : machine.now + units);
}

void machine_advance_pit_ticks(uint64_t ticks) {
    machine_advance(ticks > UINT64_MAX / SIM_UNITS_PER_PIT_TICK ? UINT64_MAX
                                                                 : ticks * SIM_UNITS_PER_PIT_TICK);
}

void machine_advance_samples(uint64_t samples) {
    const uint64_t period = sb_dsp_sample_period();
    machine_advance(samples > UINT64_MAX / period ? UINT64_MAX : samples * period);
}

uint64_t machine_samples_played(void) { return sb_dsp_bytes_played(); }

void machine_set_audio_sink(AudioSink sink) { sb_dsp_set_sink(sink); }

void machine_set_port_access_time(uint64_t units) { machine.port_access_time = units; }
