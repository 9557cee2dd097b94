# int CallMeasured(void* fn, const void* const* args)
#
# Pushes six argument slots from args[5] down to args[0], calls fn and
# returns the stack pointer after the call minus the one before the pushes:
# -24 when the callee leaves its arguments to the caller (cdecl), 0 when it
# removes them itself (stdcall). Restores the stack either way.
        .text
        .globl  _CallMeasured
_CallMeasured:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %esi
        pushl   %edi
        movl    12(%ebp), %esi
        movl    %esp, %edi
        pushl   20(%esi)
        pushl   16(%esi)
        pushl   12(%esi)
        pushl   8(%esi)
        pushl   4(%esi)
        pushl   (%esi)
        call    *8(%ebp)
        movl    %esp, %eax
        subl    %edi, %eax
        movl    %edi, %esp
        popl    %edi
        popl    %esi
        popl    %ebp
        ret
