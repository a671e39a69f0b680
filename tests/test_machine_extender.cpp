// The modelled DOS extender's services: DOS memory blocks, the vector table, and handler entry
// with chaining through a pointer read at interrupt time.
#include <gtest/gtest.h>

#include <stdint.h>

#include <set>
#include <vector>

#include "platform/host/arena.h"
#include "platform/host/cpu.h"
#include "platform/host/dos_extender.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "tests/support/machine_support.h"

namespace {

// Each test starts from a freshly reset machine and drives the extender through its public calls,
// then asks the same model what it did. The memory tests take and free blocks and check the
// largest free size. The interrupt tests install entries built from plain C++ bodies, advance the
// timer so that IRQ 0 fires, and count which bodies ran. Those counters and the chain pointers are
// globals, because a body takes no arguments, so a test must set what it depends on before it
// advances time.
class ExtenderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(machine_reset(nullptr)); }
    void TearDown() override { machine_reset(""); }
};

// After a reset the whole range is one free block, so this is also the largest request that can
// succeed.
constexpr uint16_t FREE_PARAGRAPHS = DOS_MEMORY_END_SEGMENT - DOS_MEMORY_FIRST_SEGMENT;

TEST_F(ExtenderTest, BlocksAreDisjointConventionalMemoryWithTheirOwnSelectors) {
    struct Block {
        uint16_t segment, selector, paragraphs;
    };
    std::vector<Block> blocks;
    for (uint16_t paragraphs : {1376, 1, 0x100, 1376}) {
        Block b{0, 0, paragraphs};
        ASSERT_TRUE(dos_memory_alloc(paragraphs, &b.segment, &b.selector));
        blocks.push_back(b);
    }
    EXPECT_EQ(blocks[0].segment, DOS_MEMORY_FIRST_SEGMENT) << "first fit from the bottom";
    std::set<uint16_t> selectors;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block &b = blocks[i];
        selectors.insert(b.selector);
        // A real-mode segment counts 16-byte paragraphs, so segment * 16 is the linear address.
        // The block's end may equal 0xA0000, the 640 KiB limit, but not pass it.
        const uint32_t address = (uint32_t)b.segment * 16;
        EXPECT_LE(address + b.paragraphs * 16u, 0xA0000u);
        EXPECT_TRUE(arena_contains(flat_pointer(address), b.paragraphs * 16u));
        EXPECT_EQ(physical_address(flat_pointer(address)), address);
        for (size_t j = 0; j < i; ++j) {
            const Block &o = blocks[j];
            // Two blocks are disjoint when either starts at or after the other's end. Touching
            // blocks pass.
            EXPECT_TRUE(b.segment >= o.segment + o.paragraphs || o.segment >= b.segment + b.paragraphs)
                << i << " overlaps " << j;
        }
    }
    // The set drops duplicates, so the sizes match only if every block got a different selector.
    EXPECT_EQ(selectors.size(), blocks.size());

    // A freed block's room is given out again, first fit.
    dos_memory_free(blocks[1].selector);
    uint16_t segment, selector;
    ASSERT_TRUE(dos_memory_alloc(1, &segment, &selector));
    EXPECT_EQ(segment, blocks[1].segment);
}

TEST_F(ExtenderTest, RequestsBeyondTheFreeMemoryFail) {
    uint16_t segment = 0xBEEF, selector = 0xBEEF;
    EXPECT_EQ(dos_memory_largest_free(), FREE_PARAGRAPHS);
    EXPECT_FALSE(dos_memory_alloc(FREE_PARAGRAPHS + 1, &segment, &selector));
    EXPECT_FALSE(dos_memory_alloc(0, &segment, &selector));
    // The 0xBEEF put in beforehand would be overwritten if a refused request stored anything.
    EXPECT_EQ(segment, 0xBEEF) << "a failure writes nothing";

    // Leaves exactly 100 paragraphs, so that 101 must fail and 100 must fit with nothing left
    // over.
    ASSERT_TRUE(dos_memory_alloc(FREE_PARAGRAPHS - 100, &segment, &selector));
    EXPECT_EQ(dos_memory_largest_free(), 100);
    uint16_t s2, sel2;
    EXPECT_FALSE(dos_memory_alloc(101, &s2, &sel2));
    EXPECT_TRUE(dos_memory_alloc(100, &s2, &sel2));
    EXPECT_EQ(dos_memory_largest_free(), 0);

    dos_memory_free(0x1234);  // no such block: nothing happens
    dos_memory_free(0);
    EXPECT_EQ(dos_memory_largest_free(), 0);
    dos_memory_free(selector);
    // Only the large block came back; the 100 paragraphs taken second are still held.
    EXPECT_EQ(dos_memory_largest_free(), FREE_PARAGRAPHS - 100);
}

TEST_F(ExtenderTest, ResetFreesEveryBlock) {
    uint16_t segment, selector;
    ASSERT_TRUE(dos_memory_alloc(FREE_PARAGRAPHS, &segment, &selector));
    // The block is never freed by its selector, so only the reset can give the room back.
    ASSERT_TRUE(machine_reset(nullptr));
    EXPECT_EQ(dos_memory_largest_free(), FREE_PARAGRAPHS);
}

TEST_F(ExtenderTest, VectorsReadBackAndSelectorsAreTheProgramsOwn) {
    // The table stores the pointer as given. Nothing here raises 0x42, so it is never entered.
    const FarPointer handler{0x12345678, 0x0123};
    interrupt_vector_set(0x42, handler);
    EXPECT_TRUE(far_pointer_equal(interrupt_vector_get(0x42), handler));
    EXPECT_EQ(data_selector_get(), HOST_DATA_SELECTOR);
}

// Two handlers: the first passes the interrupt on when asked to, the second ends it.
int first_calls, second_calls, third_calls;
bool first_chains;
// A body's result decides what follows: nonzero passes the interrupt to the chain pointer, 0
// finishes it. This one sends no end of interrupt, leaving that to the handler it chains to.
int first_body() {
    ++first_calls;
    EXPECT_TRUE(cpu_in_handler());
    EXPECT_FALSE(cpu_gate_is_open());
    return first_chains ? 1 : 0;
}
int second_body() {
    ++second_calls;
    port_out(0x20, 0x20);
    return 0;
}
int third_body() {
    ++third_calls;
    port_out(0x20, 0x20);
    return 0;
}
// Entries keep the address of this variable, not its value, so it has to outlive them.
FarPointer chain_target;

TEST_F(ExtenderTest, ChainedInterruptGoesWhereThePointerSaysAtThatMoment) {
    first_calls = second_calls = third_calls = 0;
    const FarPointer first = isr_entry(first_body, &chain_target);
    EXPECT_TRUE(far_pointer_equal(first, isr_entry(first_body, &chain_target)))
        << "the same body and chain give the same entry";
    EXPECT_FALSE(far_pointer_equal(first, isr_entry(first_body, nullptr)));
    interrupt_vector_set(0x08, first);

    // Set only after the entry was built and installed, so the call count below shows that the
    // pointer is read late.
    chain_target = isr_entry(second_body, nullptr);
    first_chains = true;
    // 65536 input ticks are one period at the BIOS divisor, hence exactly one IRQ 0.
    machine_advance_pit_ticks(65536);
    EXPECT_EQ(first_calls, 1);
    EXPECT_EQ(second_calls, 1);

    chain_target = isr_entry(third_body, nullptr);  // changed after installation
    machine_advance_pit_ticks(65536);
    EXPECT_EQ(second_calls, 1);
    EXPECT_EQ(third_calls, 1);

    first_chains = false;  // the first one ends it itself (here: not at all)
    port_out(0x20, 0x20);
    // The third tick: first_body has now run three times, while third_body stays at its one call
    // from the second tick.
    machine_advance_pit_ticks(65536);
    EXPECT_EQ(first_calls, 3);
    EXPECT_EQ(third_calls, 1);
    EXPECT_EQ(interrupt_faults(), 0u);
    EXPECT_FALSE(cpu_in_handler());
}

int looping_body() { return 1; }
FarPointer loop_target;

TEST_F(ExtenderTest, BrokenChainsAreFaultsNotHangs) {
    interrupt_vector_set(0x08, isr_entry(looping_body, nullptr));  // asks to chain, has no pointer
    machine_advance_pit_ticks(65536);
    EXPECT_EQ(interrupt_faults(), 1u);

    loop_target = isr_entry(looping_body, &loop_target);  // chains to itself for ever
    interrupt_vector_set(0x08, loop_target);
    port_out(0x20, 0x20);
    machine_advance_pit_ticks(65536);
    // The count is cumulative, and the endless chain adds one fault, not one for each hop.
    EXPECT_EQ(interrupt_faults(), 2u);
    EXPECT_FALSE(cpu_in_handler());
}

}  // namespace
