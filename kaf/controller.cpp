/*
 * controller.cpp -- controller bindings: sampling the bound inputs from the
 * framework's input tables, turning samples into held / pressed / released,
 * capturing a binding from the next input, saving and loading bindings in a
 * settings section, and naming a binding for the menus.
 *
 * Bindings may come from the settings file, so every index they carry (key
 * code, mouse button, joystick, stick, axis, joystick button) is checked
 * against the table it selects before use; one that falls outside reads as
 * not down with position 0 and is named as having no name.
 */
#include "kaf/kaf.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

namespace {

/* Sizes of the platform's joystick state record. */
constexpr int kSticks = static_cast<int>(std::extent_v<decltype(ALLEGRO_JOYSTICK_STATE::stick)>);
constexpr int kAxes = static_cast<int>(std::extent_v<decltype(ALLEGRO_JOYSTICK_STATE{}.stick[0].axis)>);
constexpr int kButtons = static_cast<int>(std::extent_v<decltype(ALLEGRO_JOYSTICK_STATE::button)>);

/* An axis counts as pushed beyond this distance from the centre. */
constexpr float kAxisThreshold = 0.3f;

/* One flag per joystick table entry: a saved device name found it already. */
bool controller_claimed[KAF_JOYSTICKS];

char controller_name[KAF_CONTROLLER_NAME_SIZE];

bool controller_in(int value, int count)
{
    return value >= 0 && value < count;
}

bool controller_is_joystick_binding(const KAF_CONTROLLER_BINDING *binding)
{
    return binding->type == KAF_BINDING_JOYSTICK_BUTTON || binding->type == KAF_BINDING_JOYSTICK_AXIS;
}

/* The joystick table entry of a binding, or null (also when out of range). */
ALLEGRO_JOYSTICK *controller_joystick(const KAF_CONTROLLER_BINDING *binding)
{
    return controller_in(binding->joystick, KAF_JOYSTICKS) ? kaf_joystick[binding->joystick] : nullptr;
}

/* Raw position of the bound axis; 0 when an index lies outside the table. */
float controller_raw_axis(const KAF_CONTROLLER_BINDING *binding)
{
    if (!controller_in(binding->joystick, KAF_JOYSTICKS) || !controller_in(binding->stick, kSticks) ||
        !controller_in(binding->axis, kAxes))
        return 0.0f;
    return kaf_joystick_state[binding->joystick].stick[binding->stick].axis[binding->axis];
}

/* Maps pos through the calibration: min -> -1, mid -> 0, max -> 1. A side
 * with no travel (its end equals mid) would divide by zero; any movement to
 * that side then reads as the full deflection. */
float controller_scale(const KAF_CONTROLLER_BINDING *binding, float pos)
{
    float d = pos - binding->mid;
    float span = d < 0.0f ? std::fabs(binding->min - binding->mid) : std::fabs(binding->max - binding->mid);
    if (span > 0.0f)
        return d / span;
    if (d < 0.0f)
        return -1.0f;
    return d > 0.0f ? 1.0f : 0.0f;
}

void controller_read_axis(const KAF_CONTROLLER_BINDING *binding, KAF_CONTROLLER_STATE *state)
{
    float raw = controller_raw_axis(binding);
    float pos = (binding->flags & KAF_BINDING_AXIS_INVERT) ? -raw : raw;
    if (!(binding->flags & KAF_BINDING_AXIS_RAW))
        pos = controller_scale(binding, pos);
    state->pos = pos;
    /* The digital test looks at the raw position, before inversion and scaling. */
    state->down = ((binding->flags & KAF_BINDING_AXIS_NEGATIVE) && raw < -kAxisThreshold) ||
                  ((binding->flags & KAF_BINDING_AXIS_POSITIVE) && raw > kAxisThreshold);
}

/* Points the joystick table at the platform's joysticks and reads their
 * states, so a pad plugged in since start-up can be bound. */
void controller_refresh_joysticks()
{
    kaf_device_reconfigure_joysticks();
    int count = kaf_device_num_joysticks();
    if (count > KAF_JOYSTICKS)
        count = KAF_JOYSTICKS;
    for (int i = 0; i < count; i++) {
        kaf_joystick[i] = kaf_device_get_joystick(i);
        if (kaf_joystick[i])
            kaf_device_get_joystick_state(kaf_joystick[i], &kaf_joystick_state[i]);
    }
}

/* Index in the joystick table of an event's joystick, or -1. */
int controller_event_joystick(const ALLEGRO_EVENT *event)
{
    int n = kaf_get_joystick_number(event->joystick.id);
    return controller_in(n, KAF_JOYSTICKS) ? n : -1;
}

/* Handles one event of a capture: true when it made the binding. */
bool controller_capture(KAF_CONTROLLER_BINDING *binding, const ALLEGRO_EVENT *event)
{
    switch (event->type) {
    case ALLEGRO_EVENT_JOYSTICK_AXIS: {
        int n = controller_event_joystick(event);
        int stick = event->joystick.stick;
        int axis = event->joystick.axis;
        if (n < 0 || !controller_in(stick, kSticks) || !controller_in(axis, kAxes))
            return false;
        /* Compared with where the axis rested when the capture began, so a
         * trigger resting at one end is only taken when it moves across. */
        float rest = kaf_joystick_state[n].stick[stick].axis[axis];
        float pos = event->joystick.pos;
        int flags;
        if (pos < -kAxisThreshold && rest >= -kAxisThreshold)
            flags = KAF_BINDING_AXIS_NEGATIVE;
        else if (pos > kAxisThreshold && rest <= kAxisThreshold)
            flags = KAF_BINDING_AXIS_POSITIVE;
        else
            return false;
        binding->type = KAF_BINDING_JOYSTICK_AXIS;
        binding->joystick = n;
        binding->stick = stick;
        binding->axis = axis;
        binding->flags = flags;
        return true;
    }
    case ALLEGRO_EVENT_JOYSTICK_BUTTON_DOWN: {
        int n = controller_event_joystick(event);
        if (n < 0)
            return false;
        binding->type = KAF_BINDING_JOYSTICK_BUTTON;
        binding->joystick = n;
        binding->stick = event->joystick.stick;
        binding->button = event->joystick.button;
        return true;
    }
    case ALLEGRO_EVENT_KEY_DOWN:
        binding->type = KAF_BINDING_KEY;
        binding->button = event->keyboard.keycode;
        return true;
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
        binding->type = KAF_BINDING_MOUSE_BUTTON;
        binding->button = static_cast<int>(event->mouse.button);
        return true;
    default:
        return false;
    }
}

/* When every binding in use belongs to one joystick, the controller takes
 * that joystick's name, so a later load can find the pad again. */
/* Points device_name at the controller's own copy of name (null: none). */
static void controller_set_device_name(KAF_CONTROLLER *controller, const char *name)
{
    if (!name) {
        controller->device_name = nullptr;
        return;
    }
    if (name != controller->device_name_copy)
        std::snprintf(controller->device_name_copy, sizeof controller->device_name_copy, "%s", name);
    controller->device_name = controller->device_name_copy;
}

void controller_take_device_name(KAF_CONTROLLER *controller)
{
    const KAF_CONTROLLER_BINDING *first = &controller->binding[0];
    if (!controller_is_joystick_binding(first))
        return;
    for (int i = 1; i < controller->bindings; i++) {
        const KAF_CONTROLLER_BINDING *other = &controller->binding[i];
        if (!controller_is_joystick_binding(other) || other->joystick != first->joystick)
            return;
    }
    ALLEGRO_JOYSTICK *joystick = controller_joystick(first);
    const char *name = joystick ? kaf_device_joystick_name(joystick) : nullptr;
    if (name)
        controller_set_device_name(controller, name);
}

void controller_key(char *out, size_t size, const char *format, int k)
{
    std::snprintf(out, size, format, k);
}

void controller_set_int(ALLEGRO_CONFIG *config, const char *section, const char *format, int k, int value)
{
    char key[64];
    char text[32];
    controller_key(key, sizeof key, format, k);
    std::snprintf(text, sizeof text, "%d", value);
    al_set_config_value(config, section, key, text);
}

void controller_set_float(ALLEGRO_CONFIG *config, const char *section, const char *format, int k,
                          float value)
{
    char key[64];
    char text[512]; /* "%f" of the largest float is about 50 characters */
    controller_key(key, sizeof key, format, k);
    kaf_format_fixed(text, sizeof text, static_cast<double>(value));
    al_set_config_value(config, section, key, text);
}

/* Decimal text; values beyond int clamp to its range. False when missing. */
bool controller_get_int(const ALLEGRO_CONFIG *config, const char *section, const char *format, int k,
                        int *value)
{
    char key[64];
    controller_key(key, sizeof key, format, k);
    const char *text = al_get_config_value(config, section, key);
    if (!text)
        return false;
    long number = std::strtol(text, nullptr, 10);
    if (number > INT_MAX)
        number = INT_MAX;
    if (number < INT_MIN)
        number = INT_MIN;
    *value = static_cast<int>(number);
    return true;
}

bool controller_get_float(const ALLEGRO_CONFIG *config, const char *section, const char *format, int k,
                          float *value)
{
    char key[64];
    controller_key(key, sizeof key, format, k);
    const char *text = al_get_config_value(config, section, key);
    if (!text)
        return false;
    *value = kaf_parse_float(text, nullptr);
    return true;
}

bool controller_blank(const char *text)
{
    for (; *text; text++) {
        if (*text != ' ')
            return false;
    }
    return true;
}

const char *controller_key_name(int keycode)
{
    /* The platform's name table has one entry per key code and needs the
     * keyboard driver. */
    if (!controller_in(keycode, ALLEGRO_KEY_MAX) || !al_is_keyboard_installed())
        return nullptr;
    return al_keycode_to_name(keycode);
}

void controller_name_button(const KAF_CONTROLLER_BINDING *binding, char *out, size_t size)
{
    ALLEGRO_JOYSTICK *joystick = controller_joystick(binding);
    if (!joystick) {
        std::snprintf(out, size, "N/A");
        return;
    }
    const char *name = nullptr;
    if (controller_in(binding->button, kaf_device_num_buttons(joystick)))
        name = kaf_device_button_name(joystick, binding->button);
    std::snprintf(out, size, "%s", name ? name : "???");
}

void controller_name_axis(const KAF_CONTROLLER_BINDING *binding, char *out, size_t size)
{
    ALLEGRO_JOYSTICK *joystick = controller_joystick(binding);
    if (!joystick) {
        std::snprintf(out, size, "N/A");
        return;
    }
    const char *stick = nullptr;
    const char *axis = nullptr;
    if (controller_in(binding->stick, kaf_device_num_sticks(joystick))) {
        stick = kaf_device_stick_name(joystick, binding->stick);
        if (controller_in(binding->axis, kaf_device_num_axes(joystick, binding->stick)))
            axis = kaf_device_axis_name(joystick, binding->stick, binding->axis);
    }
    std::snprintf(out, size, "%s %s%s%s", stick ? stick : "???", axis ? axis : "???",
                  (binding->flags & KAF_BINDING_AXIS_NEGATIVE) ? "-" : "+",
                  (binding->flags & KAF_BINDING_AXIS_INVERT) ? "(I)" : "");
}

} // namespace

KAF_CONTROLLER *kaf_create_controller(int bindings)
{
    if (bindings < 1 || bindings > KAF_CONTROLLER_MAX_BINDINGS)
        return nullptr;
    KAF_CONTROLLER *controller = new (std::nothrow) KAF_CONTROLLER();
    if (!controller)
        return nullptr;
    controller->bindings = bindings;
    return controller;
}

void kaf_destroy_controller(KAF_CONTROLLER *controller)
{
    delete controller;
}

void kaf_read_controller(KAF_CONTROLLER *controller)
{
    if (!controller)
        return;
    for (int i = 0; i < controller->bindings; i++) {
        const KAF_CONTROLLER_BINDING *binding = &controller->binding[i];
        KAF_CONTROLLER_STATE *state = &controller->state[i];
        switch (binding->type) {
        case KAF_BINDING_KEY:
            state->down = controller_in(binding->button, ALLEGRO_KEY_MAX) && kaf_key[binding->button];
            break;
        case KAF_BINDING_JOYSTICK_BUTTON:
            state->down = controller_in(binding->joystick, KAF_JOYSTICKS) &&
                          controller_in(binding->button, kButtons) &&
                          kaf_joystick_state[binding->joystick].button[binding->button] != 0;
            break;
        case KAF_BINDING_JOYSTICK_AXIS:
            controller_read_axis(binding, state);
            break;
        case KAF_BINDING_MOUSE_BUTTON:
            /* Allegro numbers mouse buttons from 1; the table from 0. The
             * range is checked on the button number itself, since one read
             * from the file may be the lowest int, with nothing below it. */
            state->down = binding->button >= 1 && binding->button <= KAF_MOUSE_BUTTONS &&
                          kaf_mouse_button[binding->button - 1];
            break;
        default:
            state->down = false;
            break;
        }
    }
}

void kaf_update_controller(KAF_CONTROLLER *controller)
{
    if (!controller)
        return;
    for (int i = 0; i < controller->bindings; i++) {
        KAF_CONTROLLER_STATE *state = &controller->state[i];
        state->was_held = state->held;
        if (state->down) {
            state->pressed = !state->was_held;
            if (!state->was_held)
                state->released = false;
            state->held = true;
        } else {
            state->pressed = false;
            state->held = false;
            state->released = state->was_held;
        }
    }
}

void kaf_clear_controller_state(KAF_CONTROLLER *controller)
{
    if (!controller)
        return;
    for (int i = 0; i < controller->bindings; i++) {
        KAF_CONTROLLER_STATE *state = &controller->state[i];
        state->was_held = false;
        state->down = false;
        state->held = false;
        state->pressed = false;
        state->released = false;
    }
}

bool kaf_bind_controller(KAF_CONTROLLER *controller, int binding)
{
    if (!controller || !controller_in(binding, controller->bindings))
        return false;
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    if (!queue)
        return false;
    if ((kaf_flags & KAF_INIT_KEYBOARD) && al_is_keyboard_installed())
        al_register_event_source(queue, al_get_keyboard_event_source());
    if ((kaf_flags & KAF_INIT_MOUSE) && al_is_mouse_installed())
        al_register_event_source(queue, al_get_mouse_event_source());
    if (kaf_flags & KAF_INIT_JOYSTICK) {
        if (al_is_joystick_installed())
            al_register_event_source(queue, al_get_joystick_event_source());
        controller_refresh_joysticks();
    }
    kaf_device_register(queue);

    bool bound = false;
    while (true) {
        ALLEGRO_EVENT event;
        al_wait_for_event(queue, &event);
        kaf_device_translate_event(&event);
        if (event.type == ALLEGRO_EVENT_KEY_DOWN && event.keyboard.keycode == ALLEGRO_KEY_ESCAPE)
            break;
        if (controller_capture(&controller->binding[binding], &event)) {
            bound = true;
            break;
        }
    }
    if (bound)
        controller_take_device_name(controller);

    kaf_device_unregister(queue);
    al_destroy_event_queue(queue);
    return bound;
}

void kaf_write_controller_config(ALLEGRO_CONFIG *config, const char *section, KAF_CONTROLLER *controller)
{
    if (!config || !section || !controller)
        return;
    /* The name may refer into this very entry; write from a copy. */
    std::string device = controller->device_name ? controller->device_name : "";
    al_set_config_value(config, section, "Device Name", device.c_str());
    for (int k = 0; k < controller->bindings; k++) {
        const KAF_CONTROLLER_BINDING *binding = &controller->binding[k];
        controller_set_int(config, section, "Binding %d Type", k, binding->type);
        controller_set_int(config, section, "Binding %d SubType", k, binding->sub_type);
        controller_set_int(config, section, "Binding %d Joystick", k, binding->joystick);
        controller_set_int(config, section, "Binding %d Button", k, binding->button);
        controller_set_int(config, section, "Binding %d Stick", k, binding->stick);
        controller_set_int(config, section, "Binding %d Axis", k, binding->axis);
        controller_set_int(config, section, "Binding %d Flags", k, binding->flags);
        if (binding->type == KAF_BINDING_JOYSTICK_AXIS) {
            controller_set_float(config, section, "Binding %d Min", k, binding->min);
            controller_set_float(config, section, "Binding %d Mid", k, binding->mid);
            controller_set_float(config, section, "Binding %d Max", k, binding->max);
        }
    }
}

bool kaf_read_controller_config(const ALLEGRO_CONFIG *config, const char *section, KAF_CONTROLLER *controller)
{
    if (!config || !section || !controller)
        return false;
    controller_set_device_name(controller, al_get_config_value(config, section, "Device Name"));
    for (int k = 0; k < controller->bindings; k++) {
        KAF_CONTROLLER_BINDING *binding = &controller->binding[k];
        if (!controller_get_int(config, section, "Binding %d Type", k, &binding->type) ||
            !controller_get_int(config, section, "Binding %d SubType", k, &binding->sub_type) ||
            !controller_get_int(config, section, "Binding %d Joystick", k, &binding->joystick) ||
            !controller_get_int(config, section, "Binding %d Button", k, &binding->button) ||
            !controller_get_int(config, section, "Binding %d Stick", k, &binding->stick) ||
            !controller_get_int(config, section, "Binding %d Axis", k, &binding->axis) ||
            !controller_get_int(config, section, "Binding %d Flags", k, &binding->flags))
            return false;
        if (binding->type == KAF_BINDING_JOYSTICK_AXIS) {
            if (!controller_get_float(config, section, "Binding %d Min", k, &binding->min) ||
                !controller_get_float(config, section, "Binding %d Mid", k, &binding->mid) ||
                !controller_get_float(config, section, "Binding %d Max", k, &binding->max))
                return false;
        }
    }
    if (controller->device_name) {
        /* Two controllers saved for two pads of the same model find one pad
         * each: a pad found once is not found again. */
        int count = kaf_device_num_joysticks();
        if (count > KAF_JOYSTICKS)
            count = KAF_JOYSTICKS;
        for (int i = 0; i < count; i++) {
            if (controller_claimed[i])
                continue;
            const char *name = kaf_device_joystick_name(kaf_device_get_joystick(i));
            if (!name || std::strcmp(name, controller->device_name) != 0)
                continue;
            controller_claimed[i] = true;
            for (int k = 0; k < controller->bindings; k++)
                controller->binding[k].joystick = i;
            break;
        }
    }
    return true;
}

const char *kaf_get_controller_binding_name(KAF_CONTROLLER *controller, int binding)
{
    char *out = controller_name;
    size_t size = sizeof controller_name;
    out[0] = '\0';
    if (controller && controller_in(binding, controller->bindings)) {
        const KAF_CONTROLLER_BINDING *b = &controller->binding[binding];
        switch (b->type) {
        case KAF_BINDING_KEY: {
            const char *name = controller_key_name(b->button);
            std::snprintf(out, size, "%s", name ? name : "");
            break;
        }
        case KAF_BINDING_JOYSTICK_BUTTON:
            controller_name_button(b, out, size);
            break;
        case KAF_BINDING_JOYSTICK_AXIS:
            controller_name_axis(b, out, size);
            break;
        case KAF_BINDING_MOUSE_BUTTON:
            std::snprintf(out, size, "Button %d", b->button);
            break;
        default:
            break;
        }
    }
    if (controller_blank(out))
        std::snprintf(out, size, "Unknown");
    return out;
}
