// Driver that links the Windows side of the platform layer, so the mingw-w64 build proves it
// compiles and links. Run on Windows it prints what each facility answers.
#include "platform/process.h"
#include "platform/user_name.h"

#include <cstdio>

int main()
{
    std::printf("user: %s\n", platform::current_user_name().c_str());
    std::printf("self exists: %d\n", platform::process_exists(1) ? 1 : 0);
    std::printf("image of 4: %s\n", platform::process_image_path(4).c_str());
    return 0;
}
