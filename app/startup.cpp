#include "app/startup.h"

int RunApplication(HINSTANCE, const wchar_t*) {
    return 0;
}
