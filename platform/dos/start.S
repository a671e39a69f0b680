# Start-up and the few pieces that must be machine code: the processor checks, "unreal mode",
# software interrupts for C++, and the entry stubs of interrupt handlers.
#
# Everything here runs in a 16-bit code segment; the compiler's code is 32-bit code with size
# prefixes, so C++ functions are called with calll and return with retl, arguments on the stack.
# Until the processor checks have passed only 8086 instructions may run.

    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    cld
#include "platform/dos/cpu_check.inc"
    # Under a V86 monitor the PE bit reads 1, and segment limits cannot be changed from here.
#ifdef PRETEND_V86
    mov $1, %ax                  # a test build: PE reads set, as under EMM386
#else
    smsw %ax
#endif
    test $1, %al
    jnz .Lv86

    # The stacks must lie inside the memory DOS gave us.
    mov 2, %ax                   # PSP: the segment just past our block
    mov %cs, %bx
    sub %bx, %ax
    cmp $__stack_paragraphs, %ax
    jb .Lno_memory

    mov $__stack_top, %sp        # SS is our segment already
    xorl %esp, %esp
    mov $__stack_top, %sp
    # The descriptor table's base is a linear address.
    xorl %eax, %eax
    mov %cs, %ax
    shll $4, %eax
    addl $gdt, %eax
    movl %eax, gdt_register + 2
    calll unreal_refresh
    calll runtime_start          # ends the program itself
.Lhalt:
    hlt
    jmp .Lhalt

.Lno_386:
    mov $msg_no_386, %dx
    jmp .Lrefuse
.Lv86:
    mov $msg_v86, %dx
    jmp .Lrefuse
.Lno_memory:
    mov $msg_no_memory, %dx
.Lrefuse:
    mov $0x09, %ah               # write a $-terminated string: an 8086 can run this
    int $0x21
    mov $0x4C01, %ax
    int $0x21

# Sets 4 GiB limits in the hidden parts of DS, ES, FS, GS and SS and leaves their segment values
# as they were; CS keeps its 64 KiB limit. SS too: the compiler may address any pointer through
# EBP, whose default segment is SS. Its B bit stays 0, so pushes and pops still use SP. Interrupts
# stay off while PE is set, and nothing touches the stack while SS holds the flat selector.
# All general registers and the flags are kept. Called at start, at every interrupt entry and
# after every software interrupt, since BIOS or DOS code may reload the limits in protected mode.
    .text
    .globl unreal_refresh
unreal_refresh:
    pushf
    pushl %eax
    pushl %ebx
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw %ss, %bx
    cli
    lgdtl %cs:gdt_register
    movl %cr0, %eax
    orb $1, %al
    movl %eax, %cr0
    jmp 1f                       # the 386 wants its prefetch queue flushed after the switch
1:  movw $8, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    movw %ax, %ss
    movl %cr0, %eax
    andb $0xFE, %al
    movl %eax, %cr0
    jmp 2f
2:  movw %bx, %ss                # real-mode loads set the base and keep the new limit
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popl %ebx
    popl %eax
    popf
    retl

# int86(vector, regs): a software interrupt (0x10, 0x15, 0x16 or 0x21) with the registers of
# *regs, which receives the registers and the flags afterwards. regs must lie on the stack.
    .globl int86
int86:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movl 24(%esp), %eax          # vector
    movl 28(%esp), %ebp          # regs
    pushl %ebp
    pushl %eax
    movl 0(%ebp), %eax
    movl 4(%ebp), %ebx
    movl 8(%ebp), %ecx
    movl 12(%ebp), %edx
    movl 16(%ebp), %esi
    movl 20(%ebp), %edi
    movw 30(%ebp), %es
    pushw 28(%ebp)
    movl 24(%ebp), %ebp
    popw %ds
    cmpb $0x10, (%esp)
    je 1f
    cmpb $0x15, (%esp)
    je 2f
    cmpb $0x16, (%esp)
    je 3f
    int $0x21
    jmp 9f
1:  int $0x10
    jmp 9f
2:  int $0x15
    jmp 9f
3:  int $0x16
9:  pushfl
    pushl %ebp
    movl 12(%esp), %ebp          # regs again; EBP addresses through SS, which is ours
    movl %eax, 0(%ebp)
    movl %ebx, 4(%ebp)
    movl %ecx, 8(%ebp)
    movl %edx, 12(%ebp)
    movl %esi, 16(%ebp)
    movl %edi, 20(%ebp)
    popl %eax
    movl %eax, 24(%ebp)
    popl %eax
    movl %eax, 32(%ebp)
    movw %ds, 28(%ebp)
    movw %es, 30(%ebp)
    addl $8, %esp
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    cld
    calll unreal_refresh
    retl

# Interrupt entry stubs. Slot N pushes a word for the chain target's segment, then N (later
# overwritten with the target's offset), and goes to the common path, which saves every 32-bit
# and segment register, loads our segment into DS, ES and SS, moves to the private stack and calls
# isr_dispatch(N). A nonzero result passes the interrupt on: the two words become the previous
# handler's address and a far return jumps there with the stack and registers as at entry.
    .globl isr_slots
    .globl ISR_SLOT_BYTES
    .set ISR_SLOT_BYTES, 8
    .set ISR_SLOT_COUNT, 16
    .p2align 3
isr_slots:
    .set n, 0
    .rept ISR_SLOT_COUNT
    .p2align 3
    pushw $0
    pushw $n
    jmp isr_common
    .set n, n + 1
    .endr

isr_common:
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw %sp, %bp                # the frame: gs fs es ds (8), pushal (32), slot (2), segment (2)
    movw 40(%bp), %bx            # the slot number
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ss, isr_saved_ss
    movl %esp, isr_saved_esp
    movw %ax, %ss
    movl $__isr_stack_top, %esp
    cld
    calll unreal_refresh
    movzwl %bx, %eax
    pushl %eax
    calll isr_dispatch
    addl $4, %esp
    movl %cs:isr_saved_esp, %edx
    movw %cs:isr_saved_ss, %ss
    movl %edx, %esp
    testl %eax, %eax
    jnz .Lchain
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    addw $4, %sp
    iret
.Lchain:
    movw %sp, %bp
    movl %cs:isr_chain_target, %eax   # offset in the low half, segment in the high half
    movw %ax, 40(%bp)
    shrl $16, %eax
    movw %ax, 42(%bp)
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    lret

# int 23h (Ctrl-C, also Ctrl-Break seen by DOS): DOS calls it from inside one of our DOS calls,
# with our stack and registers, and allows DOS calls from it. The runtime ends the program
# cleanly from here and never returns.
    .globl break_entry
break_entry:
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movzwl %sp, %esp
    cld
    calll unreal_refresh
    calll runtime_break
    jmp .Lhalt

# int 24h (critical error, such as a drive that is not ready): answer "fail", so that the DOS call
# reports an error to us instead of DOS ending the program with our handlers still installed.
    .globl critical_error_entry
critical_error_entry:
    movb $3, %al
    iret

    .data
    .p2align 3
gdt:
    .quad 0
    # base 0, limit 0xFFFFF in 4 KiB units (G), 16-bit (B clear), present, DPL 0, writable data
    .word 0xFFFF, 0x0000
    .byte 0x00, 0x92, 0x8F, 0x00
gdt_register:
    .word 15
    .long 0
    .globl isr_chain_target
isr_chain_target:
    .long 0
isr_saved_esp:
    .long 0
isr_saved_ss:
    .word 0
msg_no_386:
    .ascii "This program needs a 386 or later processor.\r\n$"
msg_v86:
    .ascii "This program needs real mode; it cannot run under EMM386, QEMM or Windows.\r\n$"
msg_no_memory:
    .ascii "Not enough free memory to run this program.\r\n$"
