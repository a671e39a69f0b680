// The modelled DOS extender's services.
//
// Modelled: DPMI 0x0100 / 0x0101 (DOS memory blocks by paragraphs, first fit over conventional
// memory, each with its own selector), DPMI 0x0400's base vectors (whatever the 8259s were last
// initialised with), DOS 0x35 / 0x25 on the protected-mode vector table, the program's data
// selector, and entry stubs: isr_entry registers a handler body with the pointer it chains
// through, and gives the FarPointer that stands for the stub.
//
// Left out: real-mode vectors and reflection of interrupts to real mode, block resizing (DPMI
// 0x0102), descriptors (selectors are only names here), DOS memory control blocks, and stacks:
// a handler runs on the host's stack.
#include "platform/host/dos_extender.h"

#include "platform/host/cpu.h"
#include "platform/host/pic8259.h"

namespace {

constexpr int VECTOR_COUNT = 256;
constexpr int ISR_ENTRIES_MAX = 64;
constexpr int CHAIN_HOPS_MAX = 16;
constexpr int DOS_BLOCKS_MAX = 32;
constexpr uint16_t FIRST_BLOCK_SELECTOR = 0x0100;
constexpr uint16_t SELECTOR_STEP = 8;  // descriptor table entries are 8 bytes

struct IsrEntry {
    IsrBody body;
    const FarPointer *chain;
};

struct DosBlock {
    uint16_t segment;
    uint16_t paragraphs;  // 0: slot unused
};

struct Extender {
    FarPointer vectors[VECTOR_COUNT];
    uint32_t taken[VECTOR_COUNT];
    uint32_t faults;
    DosBlock blocks[DOS_BLOCKS_MAX];  // slot i has selector FIRST_BLOCK_SELECTOR + 8 i
};

Extender extender;

// Kept across resets, like the program's code.
IsrEntry isr_entries[ISR_ENTRIES_MAX];
uint32_t isr_entry_count;

const IsrEntry *entry_of(FarPointer handler) {
    if (handler.selector != HOST_CODE_SELECTOR || handler.offset >= isr_entry_count) return nullptr;
    return &isr_entries[handler.offset];
}

// The first used block that overlaps paragraphs start .. start + paragraphs - 1, or null.
const DosBlock *overlapping(uint32_t start, uint32_t paragraphs) {
    for (const DosBlock &b : extender.blocks) {
        if (!b.paragraphs) continue;
        if (b.segment < start + paragraphs && start < (uint32_t)b.segment + b.paragraphs) return &b;
    }
    return nullptr;
}

// First fit: the lowest start that is either the start of free memory or the end of a used block.
bool first_fit(uint32_t paragraphs, uint16_t *segment) {
    uint32_t best = UINT32_MAX;
    auto consider = [&](uint32_t start) {
        if (start + paragraphs <= DOS_MEMORY_END_SEGMENT && start < best &&
            !overlapping(start, paragraphs))
            best = start;
    };
    consider(DOS_MEMORY_FIRST_SEGMENT);
    for (const DosBlock &b : extender.blocks)
        if (b.paragraphs) consider((uint32_t)b.segment + b.paragraphs);
    if (best == UINT32_MAX) return false;
    *segment = (uint16_t)best;
    return true;
}

}  // namespace

void dos_extender_reset(void) { extender = Extender{}; }

bool dos_memory_alloc(uint16_t paragraphs, uint16_t *segment, uint16_t *selector) {
    if (paragraphs == 0 || !segment || !selector) return false;
    int slot = 0;
    while (slot < DOS_BLOCKS_MAX && extender.blocks[slot].paragraphs) ++slot;
    uint16_t start;
    if (slot == DOS_BLOCKS_MAX || !first_fit(paragraphs, &start)) return false;
    extender.blocks[slot] = DosBlock{start, paragraphs};
    *segment = start;
    *selector = (uint16_t)(FIRST_BLOCK_SELECTOR + SELECTOR_STEP * slot);
    return true;
}

void dos_memory_free(uint16_t selector) {
    if (selector < FIRST_BLOCK_SELECTOR || (selector - FIRST_BLOCK_SELECTOR) % SELECTOR_STEP) return;
    const uint32_t slot = (uint32_t)(selector - FIRST_BLOCK_SELECTOR) / SELECTOR_STEP;
    if (slot < DOS_BLOCKS_MAX) extender.blocks[slot] = DosBlock{};
}

uint16_t dos_memory_largest_free(void) {
    uint32_t largest = 0;
    auto measure = [&](uint32_t start) {
        if (start >= DOS_MEMORY_END_SEGMENT || overlapping(start, 1)) return;
        uint32_t end = DOS_MEMORY_END_SEGMENT;
        for (const DosBlock &b : extender.blocks)
            if (b.paragraphs && b.segment >= start && b.segment < end) end = b.segment;
        if (end - start > largest) largest = end - start;
    };
    measure(DOS_MEMORY_FIRST_SEGMENT);
    for (const DosBlock &b : extender.blocks)
        if (b.paragraphs) measure((uint32_t)b.segment + b.paragraphs);
    return (uint16_t)largest;
}

void pic_base_vectors(uint8_t *master_base, uint8_t *slave_base) {
    if (master_base) *master_base = pic8259_base_vector(false);
    if (slave_base) *slave_base = pic8259_base_vector(true);
}

// The DPMI host changes a vector with interrupts off: no interrupt ever sees half of a new one.
FarPointer interrupt_vector_get(uint8_t vector) {
    cpu_lock();
    const FarPointer handler = extender.vectors[vector];
    cpu_unlock();
    return handler;
}

void interrupt_vector_set(uint8_t vector, FarPointer handler) {
    cpu_lock();
    extender.vectors[vector] = handler;
    cpu_unlock();
}

uint16_t data_selector_get(void) { return HOST_DATA_SELECTOR; }

namespace {

FarPointer find_or_add_entry(IsrBody body, const FarPointer *chain) {
    for (uint32_t i = 0; i < isr_entry_count; ++i)
        if (isr_entries[i].body == body && isr_entries[i].chain == chain)
            return FarPointer{i, HOST_CODE_SELECTOR};
    // Distinct handlers are a fixed set in any program; a full table gives a null handler, which
    // delivery reports as a fault.
    if (isr_entry_count == ISR_ENTRIES_MAX) return FarPointer{0, 0};
    isr_entries[isr_entry_count] = IsrEntry{body, chain};
    return FarPointer{isr_entry_count++, HOST_CODE_SELECTOR};
}

}  // namespace

// Delivery reads the table of stubs while a live machine's clock runs on its own thread.
FarPointer isr_entry(IsrBody body, const FarPointer *chain) {
    if (!body) return FarPointer{0, 0};
    cpu_lock();
    const FarPointer entry = find_or_add_entry(body, chain);
    cpu_unlock();
    return entry;
}

void interrupt_dispatch(uint8_t vector) {
    ++extender.taken[vector];
    FarPointer handler = extender.vectors[vector];
    cpu_enter_handler();
    for (int hops = 0;; ++hops) {
        const IsrEntry *entry = entry_of(handler);
        if (!entry || hops == CHAIN_HOPS_MAX) {
            ++extender.faults;
            break;
        }
        if (!entry->body()) break;
        if (!entry->chain) {
            ++extender.faults;
            break;
        }
        // Read now, at interrupt time, as the stub's far jump through the saved pointer does.
        handler = *entry->chain;
    }
    cpu_leave_handler();
}

uint32_t interrupts_taken(uint8_t vector) { return extender.taken[vector]; }

uint32_t interrupt_faults(void) { return extender.faults; }
