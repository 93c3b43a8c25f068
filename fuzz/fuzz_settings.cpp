/*
 * fuzz_settings.cpp -- feeds arbitrary bytes to the settings-file readers:
 * the bytes are loaded as a settings file from memory, then the options and
 * the three binding sections are read, every binding is sampled, updated,
 * named and saved again. Two joysticks are presented through the device
 * seam so that names and joystick indexes from the file meet real tables.
 * No display is needed.
 */
#include "kaf/kaf.h"

#include <allegro5/allegro_memfile.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

KAF_FAKE_JOYSTICK fuzz_pad(const char *name)
{
    KAF_FAKE_JOYSTICK pad;
    std::memset(&pad, 0, sizeof pad);
    std::snprintf(pad.name, sizeof pad.name, "%s", name);
    pad.sticks = 3;
    for (int s = 0; s < pad.sticks; s++) {
        pad.axes[s] = 2;
        std::snprintf(pad.stick_name[s], KAF_FAKE_NAME, "Stick %d", s);
        std::snprintf(pad.axis_name[s][0], KAF_FAKE_NAME, "X");
        std::snprintf(pad.axis_name[s][1], KAF_FAKE_NAME, "Y");
        pad.state.stick[s].axis[0] = 0.75f;
        pad.state.stick[s].axis[1] = -0.5f;
    }
    pad.buttons = 10;
    for (int b = 0; b < pad.buttons; b++) {
        std::snprintf(pad.button_name[b], KAF_FAKE_NAME, "%s", b == 3 ? "  " : "Button");
        pad.state.button[b] = b % 2;
    }
    return pad;
}

const char *const kSections[] = {"Normal Controls", "Mouse Controls", "Analog Controls"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!al_init())
        std::abort();
    /* Key names come from the keyboard driver; only the X one is safe to
     * start from a terminal. */
    if (std::getenv("DISPLAY"))
        al_install_keyboard();
    KAF_FAKE_JOYSTICK pads[2] = {fuzz_pad("Pad"), fuzz_pad("Pad")};
    kaf_device_present_joysticks(pads, 2);
    for (int i = 0; i < 2; i++) {
        kaf_joystick[i] = kaf_device_fake_handle(i);
        kaf_device_get_joystick_state(kaf_joystick[i], &kaf_joystick_state[i]);
    }
    kaf_key[ALLEGRO_KEY_W] = true;
    kaf_mouse_button[0] = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* The memory file wants a writable buffer of at least one byte. */
    std::vector<char> bytes(data, data + size);
    if (bytes.empty())
        bytes.push_back('\n');
    ALLEGRO_FILE *file = al_open_memfile(bytes.data(), static_cast<int64_t>(bytes.size()), "r");
    if (!file)
        return 0;
    ALLEGRO_CONFIG *config = al_load_config_file_f(file);
    al_fclose(file);
    if (!config)
        return 0;

    kaf_read_options(config);
    ALLEGRO_CONFIG *saved = al_create_config();
    for (const char *section : kSections) {
        KAF_CONTROLLER *controller = kaf_create_controller(8) /* as the game */;
        if (!controller)
            break;
        kaf_read_controller_config(config, section, controller);
        kaf_read_controller(controller);
        kaf_update_controller(controller);
        for (int i = 0; i < controller->bindings; i++) {
            const char *name = kaf_get_controller_binding_name(controller, i);
            if (!name || std::strlen(name) >= KAF_CONTROLLER_NAME_SIZE)
                std::abort();
        }
        if (saved)
            kaf_write_controller_config(saved, section, controller);
        kaf_destroy_controller(controller);
    }
    if (saved)
        al_destroy_config(saved);
    al_destroy_config(config);
    return 0;
}
