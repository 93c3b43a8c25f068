/*
 * fuzz_settings.cpp -- feeds arbitrary bytes to the settings-file readers
 * the way start-up does: the bytes go through the same check and the same
 * reader (kaf_parse_config), then the options and the three binding
 * sections are read, every binding is sampled, updated, named and saved
 * again. Two joysticks are presented through the device seam so that names
 * and joystick indexes from the file meet real tables. No display is
 * needed.
 *
 * Everything that does not depend on the input (Allegro, the joysticks,
 * the three controllers) is set up once, so each run costs only the
 * reading. A run that takes longer than a few seconds is reported as a
 * hang unless -timeout is given: the configuration reader has been known
 * to loop for ever on bad bytes, and that must fail the fuzzing run, not
 * stall it.
 */
#include "kaf/kaf.h"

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
const int kBindings = 8; /* as the game */
KAF_CONTROLLER *controllers[3];

/* The command line with "-timeout=5" added when it names no timeout of
 * its own; kept for the whole run, as libFuzzer reads it later. */
std::vector<char *> arguments;
char timeout_flag[] = "-timeout=5";

void add_default_timeout(int *argc, char ***argv)
{
    for (int i = 1; i < *argc; i++) {
        if (std::strncmp((*argv)[i], "-timeout=", 9) == 0)
            return;
    }
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + 1, timeout_flag);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    add_default_timeout(argc, argv);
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
    for (KAF_CONTROLLER *&controller : controllers) {
        controller = kaf_create_controller(kBindings);
        if (!controller)
            std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    bool valid = kaf_config_text_valid(text, size);
    ALLEGRO_CONFIG *config = kaf_parse_config(text, size);
    /* Refused exactly when the check refuses, never for anything else. */
    if ((config != nullptr) != valid)
        std::abort();
    if (!config)
        return 0;

    kaf_read_options(config);
    ALLEGRO_CONFIG *saved = al_create_config();
    for (int s = 0; s < 3; s++) {
        /* A fresh controller each run, without a new allocation. */
        KAF_CONTROLLER *controller = controllers[s];
        *controller = KAF_CONTROLLER();
        controller->bindings = kBindings;
        kaf_read_controller_config(config, kSections[s], controller);
        kaf_read_controller(controller);
        kaf_update_controller(controller);
        for (int i = 0; i < controller->bindings; i++) {
            const char *name = kaf_get_controller_binding_name(controller, i);
            if (!name || std::strlen(name) >= KAF_CONTROLLER_NAME_SIZE)
                std::abort();
        }
        if (saved)
            kaf_write_controller_config(saved, kSections[s], controller);
    }
    if (saved)
        al_destroy_config(saved);
    al_destroy_config(config);
    return 0;
}
