# int CallMeasured(void* fn, const uint32_t* slots, int count, uint32_t* result)
#
# Pushes the 4-byte argument slots from slots[count - 1] down to slots[0],
# calls fn, stores its EAX in *result (when result is not null) and returns
# the stack pointer after the call minus the one before the pushes:
# -4 * count when the callee leaves its arguments to the caller (cdecl), 0
# when it removes them itself (stdcall). Restores the stack either way.
        .text
        .globl  _CallMeasured
_CallMeasured:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %esi
        pushl   %edi
        pushl   %ebx
        movl    12(%ebp), %esi
        movl    16(%ebp), %ecx
        movl    %esp, %edi
1:      testl   %ecx, %ecx
        jz      2f
        decl    %ecx
        pushl   (%esi,%ecx,4)
        jmp     1b
2:      call    *8(%ebp)
        movl    20(%ebp), %ebx
        testl   %ebx, %ebx
        jz      3f
        movl    %eax, (%ebx)
3:      movl    %esp, %eax
        subl    %edi, %eax
        movl    %edi, %esp
        popl    %ebx
        popl    %edi
        popl    %esi
        popl    %ebp
        ret
