# The protected-mode program's machine code: the real-mode start-up, the switch into protected
# mode through a DPMI host or through our own, and, for our own host, the mode switches, the
# vector stubs and the reflection of interrupts between the two modes.
#
# Selectors of our own host (all with the program's load address as base, so that 32-bit offsets
# are the addresses the image was linked for):
#   08h 32-bit code, 4 GiB     10h 32-bit data and stack, 4 GiB
#   18h 16-bit code, 64 KiB    20h 16-bit data, 64 KiB (what real mode is left with on the way down)
# Everything runs at privilege level 0; interrupts use 32-bit interrupt gates, so a handler runs
# with interrupts disabled on the stack it interrupted.
#
# Two stacks are in use at any moment: the protected-mode one and, while real-mode code runs, a
# real-mode one. pm_saved_esp is where protected mode stood when it last went down to real mode
# (an interrupt arriving in real mode goes up and runs below it); rm_stack_ptr is the real-mode
# stack a call down uses (our own, or the one an interrupt arrived on). Each switch keeps the
# previous values on its own stack and puts them back on its way out, so calls nest.

#define SEL_CODE32 0x08
#define SEL_DATA32 0x10
#define SEL_CODE16 0x18
#define SEL_DATA16 0x20
#define RM_STACK_BYTES 4096

# Down to real mode from the 16-bit code segment (still in protected mode): real mode keeps the
# 64 KiB limits loaded here, and no stack is touched until SS is a real-mode segment again. The
# far jump's segment is written at start (into the word labelled \segment).
.macro down_to_real target, segment
    mov $SEL_DATA16, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %fs
    mov %ax, %gs
    mov %ax, %ss
    movl %cr0, %eax
    andb $0xFE, %al
    movl %eax, %cr0
    .byte 0xEA                   # jmp far our segment:target
    .word \target
\segment:
    .word 0
.endm

# Up to protected mode from real mode, DS our segment: the tables again (a BIOS call may have
# loaded its own), PE, and a far jump into 32-bit code.
.macro up_to_protected target
    lgdtl gdtr
    lidtl pm_idtr
    movl %cr0, %eax
    orb $1, %al
    movl %eax, %cr0
    ljmpl $SEL_CODE32, $\target
.endm

    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    cld
#include "platform/dos/pm/cpu_check.inc"
    mov %ds, %bx                 # DOS starts an .EXE with DS = ES = the PSP
    mov %cs, %ax
    mov %ax, %ds
    mov %bx, psp_segment
    mov %ax, realseg
    mov %ax, rm_stack_ptr + 2
    mov %es:0x2C, %cx
    mov %cx, env_segment
    movzwl %ax, %eax
    shll $4, %eax
    movl %eax, image_base
    # Give DOS back everything past static storage and the stacks: DOS blocks come from there.
    mov realseg, %cx
    sub %bx, %cx                 # the PSP's paragraphs
    add $__bss_paragraphs, %cx
    push %bx
    mov %bx, %es
    mov %cx, %bx
    mov $0x4A, %ah
    int $0x21
    pop %bx
    jc .Lno_memory

    mov $0x1687, %ax             # a DPMI host present?
    int $0x2F
    test %ax, %ax
    jz .Lexternal_host

    # No host: our own, unless a V86 monitor holds the processor (PE reads 1 there).
#ifdef PRETEND_V86
    mov $1, %ax                  # a test build: PE reads set, as under EMM386
#else
    smsw %ax
#endif
    test $1, %al
    jnz .Lv86
    jmp own_host_enter

.Lexternal_host:
    test $1, %bl                 # 32-bit programs supported
    jz .Lhost_16
    mov %di, host_entry
    mov %es, host_entry + 2
    mov %si, %bx                 # the host's private data, in paragraphs
    test %bx, %bx
    jz 1f
    mov $0x48, %ah
    int $0x21
    jc .Lno_memory
    mov %ax, %es
1:  mov $1, %ax                  # a 32-bit client
    lcallw *host_entry
    jc .Lhost_refused
    # Protected mode: CS, DS and SS are 16-bit selectors of our segment, ES the PSP's. Two
    # descriptors of our own make the flat 32-bit code and data segments.
    xor %ax, %ax
    mov $2, %cx
    int $0x31
    jc .Lpm_refused
    mov %ax, client_code_selector
    mov %ax, %bx
    mov $0x0003, %ax             # the selector increment
    int $0x31
    add %bx, %ax
    mov %ax, client_data_selector
    mov %cs, %dx                 # our privilege level, for the descriptors' DPL
    and $3, %dx
    shl $5, %dx
    mov client_code_selector, %bx
    mov $0xC09A, %si             # 4 KiB granularity, 32-bit; present code, readable
    call .Lset_descriptor
    mov client_data_selector, %bx
    mov $0xC092, %si             # present data, writable
    call .Lset_descriptor
    mov client_data_selector, %ax
    mov %ax, %ss
    movl $__stack_top, %esp
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %fs
    mov %ax, %gs
    movzwl %cs:client_code_selector, %eax
    pushl %eax
    pushl $external_start32
    lretl

# BX a selector, SI the access rights (CH:CL as function 0009h takes them), DX the DPL bits: base
# at our load address, limit 4 GiB.
.Lset_descriptor:
    mov $0x0007, %ax
    mov image_base + 2, %cx
    push %dx
    mov image_base, %dx
    int $0x31
    pop %dx
    jc .Lpm_refused_pop
    mov $0x0008, %ax
    push %dx
    mov $0xFFFF, %cx
    mov $0xFFFF, %dx
    int $0x31
    pop %dx
    jc .Lpm_refused_pop
    mov $0x0009, %ax
    mov %si, %cx
    or %dl, %cl
    int $0x31
    jc .Lpm_refused_pop
    ret
.Lpm_refused_pop:
    add $2, %sp
.Lpm_refused:
    # In protected mode DOS needs its pointers as real-mode addresses: the line goes through
    # function 0300h with DS = our segment.
    mov %cs:realseg, %ax         # through CS: DS may already be the flat selector
    mov %ax, xfer + 0x24
    movl $msg_pm_refused, xfer + 0x14
    movl $0x0900, xfer + 0x1C
    movl $0, xfer + 0x2E
    push %ds
    pop %es
    movl $xfer, %edi
    mov $0x0300, %ax
    mov $0x0021, %bx
    xor %cx, %cx
    int $0x31
    mov $0x4C01, %ax
    int $0x21

.Lno_386:
    mov $msg_no_386, %dx
    jmp .Lrefuse
.Lv86:
    mov $msg_v86, %dx
    jmp .Lrefuse
.Lhost_16:
    mov $msg_host_16, %dx
    jmp .Lrefuse
.Lhost_refused:
    mov $msg_host_refused, %dx
    jmp .Lrefuse
.Lno_memory:
    mov $msg_no_memory, %dx
.Lrefuse:
    mov %cs, %ax
    mov %ax, %ds
    mov $0x09, %ah               # a $-terminated string: an 8086 can run this
    int $0x21
    mov $0x4C01, %ax
    int $0x21

# ---- Our own host: into protected mode --------------------------------------------------------
own_host_enter:
    # The descriptors' bases and the tables' linear addresses.
    movl image_base, %eax
    mov $gdt + 8, %bx
    mov $4, %cx
1:  mov %ax, 2(%bx)
    rorl $16, %eax
    mov %al, 4(%bx)
    mov %ah, 7(%bx)
    rorl $16, %eax
    add $8, %bx
    loop 1b
    movl image_base, %eax
    addl $gdt, %eax
    movl %eax, gdtr + 2
    movl image_base, %eax
    addl $idt, %eax
    movl %eax, pm_idtr + 2
    sidtl rm_idtr
    # The far jumps down to real mode name our segment.
    mov realseg, %ax
    mov %ax, rm_down_segment
    mov %ax, up_down_segment
    movb $1, own_host
    movw $SEL_CODE32, client_code_selector
    movw $SEL_DATA32, client_data_selector
    cli                          # the table is empty until host_start fills it
    up_to_protected own_start32

# ---- Down to real mode for rm_call -------------------------------------------------------------
rm_down16:
    down_to_real rm_real, rm_down_segment
rm_real:
    mov %cs, %ax
    mov %ax, %ds
    lidtl rm_idtr
    mov xfer + 0x30, %ax         # the caller's real-mode stack, or ours
    or xfer + 0x2E, %ax
    jz 1f
    lss xfer + 0x2E, %sp
    jmp 2f
1:  lss rm_stack_ptr, %sp
2:  movzwl %sp, %esp             # real-mode code may address through ESP: its upper half is 0
    testw $0x100, xfer_mode      # an interrupt: its IRET takes flags, with IF as asked for
    jz 3f
    pushfw
    testw $0x200, xfer_mode
    jz 3f
    mov %sp, %bp
    orw $0x200, (%bp)
3:  pushw %cs
    pushw $rm_return
    pushw xfer + 0x2C            # the target: CS, IP
    pushw xfer + 0x2A
    pushw xfer + 0x24            # DS, loaded last
    movl xfer + 0x00, %edi
    movl xfer + 0x04, %esi
    movl xfer + 0x08, %ebp
    movl xfer + 0x10, %ebx
    movl xfer + 0x14, %edx
    movl xfer + 0x18, %ecx
    movl xfer + 0x1C, %eax
    mov xfer + 0x22, %es
    mov xfer + 0x26, %fs
    mov xfer + 0x28, %gs
    pop %ds
    lret
rm_return:
    pushfw
    cli
    popw %cs:xfer + 0x20
    movl %edi, %cs:xfer + 0x00
    movl %esi, %cs:xfer + 0x04
    movl %ebp, %cs:xfer + 0x08
    movl %ebx, %cs:xfer + 0x10
    movl %edx, %cs:xfer + 0x14
    movl %ecx, %cs:xfer + 0x18
    movl %eax, %cs:xfer + 0x1C
    mov %es, %cs:xfer + 0x22
    mov %ds, %cs:xfer + 0x24
    mov %fs, %cs:xfer + 0x26
    mov %gs, %cs:xfer + 0x28
    mov %cs, %ax
    mov %ax, %ds
    up_to_protected rm_up32

# ---- An interrupt in real mode whose protected-mode vector is hooked: up and back ---------------
# Slot k stands for IRQ k; the IVT entry points here only while the client's handler is set.
    .globl up_stubs
    .p2align 3
up_stubs:
    .set k, 0
    .rept 16
    .p2align 3
    pushw $k
    jmp up_common
    .set k, k + 1
    .endr

up_common:
    pushal
    push %ds
    push %es
    push %fs
    push %gs
    mov %cs, %ax
    mov %ax, %ds
    pushl rm_stack_ptr
    mov %sp, rm_stack_ptr        # calls down from the handler run below this frame
    mov %ss, rm_stack_ptr + 2
    mov %sp, %bp
    mov 44(%bp), %ax             # k: past rm_stack_ptr (4), the segments (8) and pushal (32)
    mov %ax, up_irq
    up_to_protected up32

up_down16:
    down_to_real up_real, up_down_segment
up_real:
    mov %cs, %ax
    mov %ax, %ds
    lss rm_stack_ptr, %sp
    movzwl %sp, %esp
    lidtl rm_idtr
    popl rm_stack_ptr
    pop %gs
    pop %fs
    pop %es
    pop %ds
    popal
    add $2, %sp
    iret

# ---- 32-bit code -------------------------------------------------------------------------------
    .code32
    .text
own_start32:
    mov $SEL_DATA32, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %fs
    mov %ax, %gs
    mov %ax, %ss
    movl $__stack_top, %esp
    call bss_clear
    call host_start
    call runtime_start
1:  hlt
    jmp 1b

external_start32:
    call bss_clear
    call runtime_start
    jmp 1b

# Static storage below the stacks starts as zeros; the stacks need not.
bss_clear:
    movl $__bss_start, %edi
    movl $__isr_stack_bottom, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    cld
    rep stosb
    ret

# rm_call(regs, how): runs real-mode code with the registers of *regs (the DPMI real-mode call
# structure), which receives them afterwards. how: bit 8, an interrupt handler (called with
# flags pushed), bit 9 with IF set in those flags; otherwise a far procedure. Target CS:IP and,
# when nonzero, the stack SS:SP come from *regs.
    .globl rm_call
rm_call:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushfl
    cli
    movl 24(%esp), %esi
    movl 28(%esp), %eax
    movw %ax, xfer_mode
    movl $xfer, %edi
    movl $25, %ecx
    cld
    rep movsw
    pushl rm_stack_ptr
    pushl pm_saved_esp
    movl %esp, pm_saved_esp
    ljmp $SEL_CODE16, $rm_down16
rm_up32:
    mov $SEL_DATA32, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %fs
    mov %ax, %gs
    mov %ax, %ss
    movl pm_saved_esp, %esp
    popl pm_saved_esp
    popl rm_stack_ptr
    movl 24(%esp), %edi
    movl $xfer, %esi
    movl $25, %ecx
    cld
    rep movsw
    popfl
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

# Up from real mode: the client's handler runs below the protected-mode stack's last position,
# entered as an interrupt whose IRET comes back here.
up32:
    mov $SEL_DATA32, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %fs
    mov %ax, %gs
    mov %ax, %ss
    movl pm_saved_esp, %esp
    movzwl up_irq, %eax
    movzbl irq_vector_of(%eax), %eax
    pushfl
    pushl $SEL_CODE32
    pushl $up_return
    movl pm_vectors(,%eax,8), %edx
    movl %edx, jump_target
    movw pm_vectors + 4(,%eax,8), %dx
    movw %dx, jump_target + 4
    ljmpl *jump_target
up_return:
    cli
    ljmp $SEL_CODE16, $up_down16

# The interrupt descriptor table's 256 entries: vector v pushes v. Vectors 08h-0Fh are both the
# master controller's IRQs and processor exceptions; the controller's in-service register tells
# them apart (an IRQ being delivered has its bit set; an exception does not).
    .globl idt_stubs
    .p2align 4
idt_stubs:
    .set v, 0
    .rept 256
    .p2align 4
    .byte 0x68                   # push imm32: every stub the same size
    .long v
    jmp idt_common
    .set v, v + 1
    .endr

idt_common:
    pushl %eax
    pushl %ds
    mov $SEL_DATA32, %ax
    mov %ax, %ds
    movl 8(%esp), %eax
    cmpl $0x31, %eax
    je .Lint31
    cmpl $0x21, %eax
    je .Lint21
    cmpl $0x20, %eax
    jae .Ldispatch
    cmpl $0x08, %eax
    jb .Lfault
    cmpl $0x10, %eax
    jae .Lfault
    pushl %ecx
    leal -8(%eax), %ecx
    movb $0x0B, %al              # OCW3: read the in-service register
    outb %al, $0x20
    inb $0x20, %al
    movzbl %al, %eax
    btl %ecx, %eax
    movb $0x0A, %al              # and back to the request register, the usual read
    outb %al, $0x20
    popl %ecx
    movl 8(%esp), %eax
    jc .Ldispatch
    cmpl $0x0F, %eax             # IRQ 7 with no bit in service: a spurious interrupt
    jne .Lfault
    popl %ds
    popl %eax
    addl $4, %esp
    iret
.Ldispatch:
    pushl %edx
    movl pm_vectors(,%eax,8), %edx
    movl %edx, jump_target
    movl pm_vectors + 4(,%eax,8), %edx
    movw %dx, jump_target + 4
    popl %edx
    popl %ds
    popl %eax
    addl $4, %esp
    ljmpl *%cs:jump_target
.Lint21:
    movl 4(%esp), %eax           # the caller's EAX: only AH = 4Ch (the end) is the host's
    cmpb $0x4C, %ah
    movl 8(%esp), %eax
    jne .Ldispatch
    movzbl 4(%esp), %ecx         # AL, the errorlevel
    mov $SEL_DATA32, %ax
    mov %ax, %es
    cld
    pushl %ecx
    call host_exit
.Lint31:
    popl %ds
    popl %eax
    addl $4, %esp
    pushal
    pushl %ds
    pushl %es
    mov $SEL_DATA32, %ax
    mov %ax, %ds
    mov %ax, %es
    cld
    pushl %esp
    call host_int31
    addl $4, %esp
    popl %es
    popl %ds
    popal
    iret
.Lfault:
    # Everything about the fault goes into fault_record (see FaultRecord in host.cpp); the host
    # goes on on a stack of its own, since the one that faulted may be what is wrong.
    movl %eax, fault_record + 0
    movl 4(%esp), %eax
    movl %eax, fault_record + 28
    movl (%esp), %eax
    movw %ax, fault_record + 56
    movl %ebx, fault_record + 32
    movl %ecx, fault_record + 36
    movl %edx, fault_record + 40
    movl %esi, fault_record + 44
    movl %edi, fault_record + 48
    movl %ebp, fault_record + 52
    movw %es, fault_record + 60
    movw %fs, fault_record + 64
    movw %gs, fault_record + 68
    leal 12(%esp), %ebx
    movl fault_record + 0, %ecx
    movl $0x27D00, %eax          # exceptions 8, 10-14 and 17 push an error code
    btl %ecx, %eax
    movl $0, %eax
    jnc 1f
    movl (%ebx), %eax
    addl $4, %ebx
1:  movl %eax, fault_record + 4
    movl (%ebx), %eax
    movl %eax, fault_record + 8
    movl 4(%ebx), %eax
    movl %eax, fault_record + 12
    movl 8(%ebx), %eax
    movl %eax, fault_record + 16
    leal 12(%ebx), %eax
    movl %eax, fault_record + 20
    movw %ss, fault_record + 24
    mov $SEL_DATA32, %ax
    mov %ax, %ss
    movl $__host_fault_stack_top, %esp
    mov %ax, %es
    cld
    call host_fault
    # host_fault returns only to resume the program where fault_record says.
    .globl fault_resume
fault_resume:
    movl $fault_record, %esi
    movw 24(%esi), %ss
    movl 20(%esi), %esp
    pushl 16(%esi)
    pushl 12(%esi)
    pushl 8(%esi)
    movl 28(%esi), %eax
    movl 32(%esi), %ebx
    movl 36(%esi), %ecx
    movl 40(%esi), %edx
    movl 48(%esi), %edi
    movl 52(%esi), %ebp
    movw 60(%esi), %es
    movw 64(%esi), %fs
    movw 68(%esi), %gs
    pushl 56(%esi)
    movl 44(%esi), %esi
    popl %ds
    iret

# exception_call(): calls the client's exception handler (exception_target) as a DPMI host does,
# with the fault's frame on the host's fault stack, and takes back what the handler changed.
    .globl exception_call
exception_call:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl $fault_record, %esi
    pushl 24(%esi)               # SS
    pushl 20(%esi)               # ESP
    pushl 16(%esi)               # EFLAGS
    pushl 12(%esi)               # CS
    pushl 8(%esi)                # EIP
    pushl 4(%esi)                # error code
    lcall *exception_target
    mov $SEL_DATA32, %ax
    mov %ax, %ds
    mov %ax, %es
    movl $fault_record, %esi
    popl 4(%esi)
    popl 8(%esi)
    popl 12(%esi)
    popl 16(%esi)
    popl 20(%esi)
    popl 24(%esi)
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

# The default protected-mode handler of every vector: the interrupt goes down to its real-mode
# handler (host_reflect) with the registers as they are, and its results come back up.
    .globl reflect_stubs
    .p2align 4
reflect_stubs:
    .set v, 0
    .rept 256
    .p2align 4
    .byte 0x68
    .long v
    jmp reflect_common
    .set v, v + 1
    .endr

reflect_common:
    pushal
    pushl %ds
    pushl %es
    mov $SEL_DATA32, %ax
    mov %ax, %ds
    mov %ax, %es
    cld
    pushl %esp
    call host_reflect
    addl $4, %esp
    popl %es
    popl %ds
    popal
    addl $4, %esp
    iret

# dpmi_call(regs): int 31h with the six registers of *regs, which receives them afterwards.
# Result: 1 when carry is clear.
    .globl dpmi_call
dpmi_call:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %ebp
    pushl %ebp
    movl 0(%ebp), %eax
    movl 4(%ebp), %ebx
    movl 8(%ebp), %ecx
    movl 12(%ebp), %edx
    movl 16(%ebp), %esi
    movl 20(%ebp), %edi
    int $0x31
    movl (%esp), %ebp            # moves keep the carry
    movl %eax, 0(%ebp)
    movl %ebx, 4(%ebp)
    movl %ecx, 8(%ebp)
    movl %edx, 12(%ebp)
    movl %esi, 16(%ebp)
    movl %edi, 20(%ebp)
    setnc %al
    movzbl %al, %eax
    leal 4(%esp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl host_load_idt
host_load_idt:
    lidtl pm_idtr
    ret

# ---- The client's interrupt entry stubs (any host) ----------------------------------------------
# Slot n pushes n and goes to the common path, which saves every register, loads our data
# selector (read through CS) into DS, ES and SS, moves to the private stack and calls
# isr_dispatch(n). A nonzero result passes the interrupt on: with the stack and registers as at
# entry, a far jump to isr_chain_target.
    .globl isr32_slots
    .p2align 3
isr32_slots:
    .set n, 0
    .rept 16
    .p2align 3
    pushl $n
    jmp isr32_common
    .set n, n + 1
    .endr

isr32_common:
    pushal
    pushl %ds
    pushl %es
    pushl %fs
    pushl %gs
    movl 48(%esp), %ebx          # the slot: past the segments (16) and pushal (32)
    movw %cs:client_data_selector, %ax
    mov %ax, %ds
    mov %ax, %es
    movw %ss, isr_saved_ss
    movl %esp, isr_saved_esp
    mov %ax, %ss
    movl $__isr_stack_top, %esp
    cld
    pushl %ebx
    call isr_dispatch
    addl $4, %esp
    lss isr_saved_esp, %esp
    testl %eax, %eax
    jnz 1f
    popl %gs
    popl %fs
    popl %es
    popl %ds
    popal
    addl $4, %esp
    iret
1:  popl %gs
    popl %fs
    popl %es
    popl %ds
    popal
    addl $4, %esp
    ljmpl *%cs:isr_chain_target

# The client's exception handlers, set with function 0203h: a DPMI exception frame (return
# address, error code, EIP, CS, EFLAGS, ESP, SS) lies above the return address. The handler
# notes the fault and sends the program on to runtime_fault on a fresh stack of its own, since
# DOS may not be called from inside an exception handler.
    .globl fault32_slots
    .p2align 3
fault32_slots:
    .set n, 0
    .rept 32
    .p2align 3
    pushl $n
    jmp fault32_common
    .set n, n + 1
    .endr

fault32_common:
    pushl %eax
    pushl %ds
    movw %cs:client_data_selector, %ax
    mov %ax, %ds
    movl 8(%esp), %eax
    movl %eax, runtime_fault_number
    movl 24(%esp), %eax
    movl %eax, runtime_fault_address
    movl 28(%esp), %eax
    movl %eax, runtime_fault_selector
    movl $fault_exit, 24(%esp)
    xorl %eax, %eax
    movw %cs, %ax
    movl %eax, 28(%esp)
    andl $~0x0500, 32(%esp)      # TF and DF clear
    movl $__fault_stack_top, 36(%esp)
    movzwl client_data_selector, %eax
    movl %eax, 40(%esp)
    popl %ds
    popl %eax
    addl $4, %esp
    lretl

fault_exit:
    movw %cs:client_data_selector, %ax
    mov %ax, %ds
    mov %ax, %es
    cld
    call runtime_fault
    hlt

# ---- Data the real-mode code reaches: it lies in the first 64 KiB -------------------------------
    .section .data16, "aw"
    .p2align 3
    .globl gdt
gdt:
    .quad 0
    .word 0xFFFF, 0              # 08h: 32-bit code, 4 GiB (G and D set), present, readable
    .byte 0, 0x9A, 0xCF, 0
    .word 0xFFFF, 0              # 10h: 32-bit data, 4 GiB, writable; as SS, 32-bit ESP
    .byte 0, 0x92, 0xCF, 0
    .word 0xFFFF, 0              # 18h: 16-bit code, 64 KiB
    .byte 0, 0x9A, 0x00, 0
    .word 0xFFFF, 0              # 20h: 16-bit data, 64 KiB
    .byte 0, 0x92, 0x00, 0
gdtr:
    .word 39
    .long 0
    .p2align 2
pm_idtr:
    .word 256 * 8 - 1
    .long 0
    .p2align 2
rm_idtr:
    .word 0
    .long 0
    .p2align 2
    .globl image_base, realseg, psp_segment, env_segment, own_host
    .globl client_code_selector, client_data_selector
image_base:
    .long 0
realseg:
    .word 0
psp_segment:
    .word 0
env_segment:
    .word 0
client_code_selector:
    .word 0
client_data_selector:
    .word 0
own_host:
    .byte 0
    .p2align 2
host_entry:
    .word 0, 0
    .globl rm_stack_ptr
rm_stack_ptr:
    .word rm_stack_top, 0
xfer_mode:
    .word 0
up_irq:
    .word 0
    .p2align 2
xfer:
    .space 50
irq_vector_of:
    .byte 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F
    .byte 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77
msg_no_386:
    .ascii "This program needs a 386 or later processor.\r\n$"
msg_v86:
    .ascii "A memory manager (such as EMM386) holds the processor: load a DPMI host first.\r\n$"
msg_host_16:
    .ascii "The DPMI host runs only 16-bit programs; this program needs a 32-bit one.\r\n$"
msg_host_refused:
    .ascii "The DPMI host refused to start this program (too little memory?).\r\n$"
msg_pm_refused:
    .ascii "The DPMI host refused this program's segments.\r\n$"
msg_no_memory:
    .ascii "Not enough free memory to run this program.\r\n$"
    .p2align 4
    .globl host_low_buffer
host_low_buffer:                 # the host's own real-mode buffer (its messages)
    .space 256
    .p2align 4
rm_stack:
    .space RM_STACK_BYTES
rm_stack_top:
    .globl __rm_stack_top
    .set __rm_stack_top, rm_stack_top

    .data
    .p2align 2
    .globl pm_saved_esp, jump_target, exception_target, isr_chain_target
pm_saved_esp:
    .long 0
jump_target:
    .long 0
    .word 0
    .p2align 2
exception_target:
    .long 0
    .word 0
    .p2align 2
isr_chain_target:
    .long 0
    .word 0
    .p2align 2
isr_saved_esp:
    .long 0
isr_saved_ss:
    .word 0
