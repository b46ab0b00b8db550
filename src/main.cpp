#include "app.hpp"

// The window's module, built with the program and carried inside it (cmake/WindowModule.cmake).
extern "C" const unsigned char kelvarin_window_module_image[];
extern "C" const unsigned char kelvarin_window_module_image_end[];

int main(int argc, char** argv)
{
    return kelvarin::run(argc, argv, {kelvarin_window_module_image, kelvarin_window_module_image_end});
}
