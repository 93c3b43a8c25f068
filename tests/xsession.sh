# Shell helpers shared by the real-program play-throughs (sourced, not run).
# They expect $config to be the game's settings folder under the test's HOME.

# The settings lines that choose the keyboard control type with its default
# keys: without them the mouse type is chosen (no joystick here), and keys
# do not move through the menus.
keyboard_settings() {
    echo "[Controls]"
    echo "Type=0"
    echo "[Normal Controls]"
    echo "Device Name="
    local k=0 key field
    for key in 23 19 1 4 84 85 82 83; do
        for field in "Type=0" "SubType=0" "Joystick=0" "Button=$key" "Stick=0" "Axis=0" "Flags=0"; do
            echo "Binding $k ${field%%=*}=${field#*=}"
        done
        k=$((k + 1))
    done
}

# Counts the pixels in a box of a screenshot whose colour is within the
# given channel bounds.
count_in_box() { # file x y w h rmin gmin bmin rmax gmax bmax
    convert "$1" -crop "$4x$5+$2+$3" +repage -fx "(r*255>=$6 && g*255>=$7 && b*255>=$8 && r*255<=$9 && g*255<=${10} && b*255<=${11}) ? 1 : 0" \
        -format '%[fx:int(mean*w*h+0.5)]' info:
}

# One value of the game's settings file.
setting() { # section key
    awk -v s="[$1]" -v k="$2" -F '=' '$0==s{on=1;next} /^\[/{on=0} on && $1==k{sub(/^[^=]*=/,""); print; exit}' "$config/settings.ini"
}
