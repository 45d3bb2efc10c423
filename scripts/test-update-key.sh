# Sourced by the scripts that configure a Windows build: the update key the
# build carries when it was not given the real one, made once per checkout, so
# the executable's key resource is built and checked.

# Prints the configure option for PRESET's build tree, or nothing when that
# tree already names a key file.
test_update_key_option() { # PRESET
    local keys="$root/build/win64-test-update-key"
    grep -qs '^VESTREL_UPDATE_PUBLIC_KEY_FILE:FILEPATH=.' "build/$1/CMakeCache.txt" && return 0
    if [ ! -f "$keys/update_key.pub.pem" ]; then
        mkdir -p "$keys"
        openssl genpkey -algorithm ed25519 -out "$keys/update_key.pem"
        openssl pkey -in "$keys/update_key.pem" -pubout -out "$keys/update_key.pub.pem"
    fi
    echo "-DVESTREL_UPDATE_PUBLIC_KEY_FILE=$keys/update_key.pub.pem"
}
