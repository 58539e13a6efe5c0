/* A PKCS#11 module for tests that stands in front of softhsm2 and makes signing hang while a flag
 * file exists, as a card driver can. The hang lasts until the test removes the flag, however slow the
 * machine, and is bounded (10 minutes) only so that a failed test cannot leave the call behind forever. */
#include <p11-kit/pkcs11.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

static CK_FUNCTION_LIST shim;
static CK_FUNCTION_LIST_PTR real;

static int Stalled(void)
{
    const char* flag = getenv("VANTOR_SHIM_STALL");
    return flag != NULL && access(flag, F_OK) == 0;
}

static CK_RV StalledSign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
                         CK_ULONG_PTR signatureLength)
{
    for (int i = 0; i < 6000 && Stalled(); ++i)
        usleep(100000);
    return real->C_Sign(session, data, length, signature, signatureLength);
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    if (real == NULL) {
        const char* module = getenv("VANTOR_SHIM_MODULE");
        void* handle = module != NULL ? dlopen(module, RTLD_NOW | RTLD_LOCAL) : NULL;
        CK_C_GetFunctionList get = NULL;
        /* dlsym hands out an object pointer; POSIX allows reading it as a function pointer. */
        if (handle != NULL)
            *(void**)(&get) = dlsym(handle, "C_GetFunctionList");
        if (get == NULL || get(&real) != CKR_OK)
            return CKR_GENERAL_ERROR;
        shim = *real;
        shim.C_Sign = StalledSign;
    }
    *list = &shim;
    return CKR_OK;
}
