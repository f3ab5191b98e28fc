#!/usr/bin/env bash
# Fails when a Windows program of a build needs a DLL that is not part of Windows itself (the C++
# runtime, winpthread): the programs must run from their file alone.
#
#   scripts/check-win-imports.sh x86_64|i686 <build folder>
set -euo pipefail

arch=$1
build=$2
objdump="$arch-w64-mingw32-objdump"
# The system's own libraries the platform layer and Crypto++ use.
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|comdlg32|version|bcrypt|crypt32|wininet|winhttp|ws2_32|shlwapi|secur32|wtsapi32|userenv|msvcrt|ntdll|rpcrt4|uxtheme|msimg32|api-ms-win-[a-z0-9-]+)\.dll$'
bad=0
count=0
while IFS= read -r -d '' program; do
    count=$((count + 1))
    while read -r dll; do
        if ! printf '%s\n' "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls"; then
            echo "check-win-imports: ${program#"$build"/} needs $dll" >&2
            bad=1
        fi
    done < <("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
done < <(find "$build" -name '*.exe' -not -path '*/wine/*' -not -path '*/hosttools/*' -not -path '*/CMakeFiles/*' -print0)
if [ "$bad" -ne 0 ]; then
    exit 1
fi
echo "=== win ($arch): $count programs need no DLL but the system's"
