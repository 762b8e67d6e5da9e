#!/usr/bin/env bash
# Fetches JUCE 8 from Debian 13's source package into DEST and applies the project's patches.
#
#   fetch-juce.sh DEST PATCH_DIR
#
# The download goes through a private apt configuration (its own lists and cache below DEST's
# parent) that adds a deb-src entry for Debian 13 on the mirror the machine's own apt sources use;
# apt verifies it against the signed release files. The machine's apt state is not touched.
# A stamp file records the version and the patch checksum, so a second run with the same patches
# does nothing, and a changed patch set extracts a fresh tree.
set -euo pipefail

dest=${1:?destination folder}
patchDir=${2:?patch folder}
pinned="8.0.6+ds-2"

# Names and contents of the patches, in the order they are applied: adding, changing, renaming or
# removing a patch gives another sum, and so a freshly extracted and patched tree.
patchSum=$( (cd "$patchDir" && for p in ./*.patch; do if [ -f "$p" ]; then echo "$p"; cat "$p"; fi; done) \
            | sha256sum | cut -d' ' -f1)
stamp="$dest/.corvane-juce-stamp"

if [ -f "$stamp" ] && grep -q "patches=$patchSum" "$stamp"; then
    exit 0
fi

work="$dest.apt"
rm -rf "$work"
mkdir -p "$work"/{lists/partial,cache/archives/partial,sources.list.d,preferences.d,src}

# The machine's Debian mirror: the first URIs line of a deb822 source that is not the security
# archive, or the first 'deb' line of a one-line source list.
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    mirror=$(awk '/^URIs:/ { for (i = 2; i <= NF; ++i) if ($i !~ /security/) { print $i; exit } }' "$f")
    [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; ++i) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
fi
if [ -z "$mirror" ]; then
    echo "fetch-juce: no Debian mirror found in the machine's apt sources" >&2
    exit 1
fi

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat > "$work/sources.list.d/trixie-src.sources" <<EOF
Types: deb-src
URIs: $mirror
Suites: trixie
Components: main
Signed-By: $keyring
EOF

aptOpts=(
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$work/sources.list.d"
    -o "Dir::Etc::Preferences=/dev/null"
    -o "Dir::Etc::PreferencesParts=$work/preferences.d"
    -o "Dir::State::Lists=$work/lists"
    -o "Dir::Cache=$work/cache"
    -o "Debug::NoLocking=true"
    -o "APT::Sandbox::User=$(id -un)"
    -o "Acquire::Retries=3"
)

echo "fetch-juce: reading Debian 13 source index from $mirror"
apt-get "${aptOpts[@]}" -qq update

version=$(apt-cache "${aptOpts[@]}" showsrc juce 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V -r \
          | while read -r v; do
                if [ "$v" = "$pinned" ]; then echo "$v"; break; fi
            done)
if [ -z "$version" ]; then
    version=$(apt-cache "${aptOpts[@]}" showsrc juce 2>/dev/null | awk '/^Version:/ { print $2 }' \
              | grep -E '^8\.0\.' | sort -V | tail -n 1 || true)
    if [ -z "$version" ]; then
        echo "fetch-juce: the archive offers no JUCE 8 source package" >&2
        exit 1
    fi
    echo "fetch-juce: JUCE $pinned is no longer offered; using the newest 8.0.x, $version"
fi

echo "fetch-juce: downloading juce $version"
(cd "$work/src" && apt-get "${aptOpts[@]}" -qq source --download-only "juce=$version" >/dev/null)

rm -rf "$dest"
dsc=$(ls "$work"/src/juce_*.dsc)
# The .dsc's own signature cannot be checked without Debian's developer keyring; apt has already
# verified every file against the signed release index, and dpkg-source checks the file sums.
if ! dpkg-source -x "$dsc" "$dest" > "$work/dpkg-source.log" 2>&1; then
    cat "$work/dpkg-source.log" >&2
    exit 1
fi
rm -f "$(dirname "$dest")"/juce_*.orig.tar.* "$(dirname "$dest")"/juce_*.debian.tar.*

for p in "$patchDir"/*.patch; do
    [ -f "$p" ] || continue
    echo "fetch-juce: applying $(basename "$p")"
    patch -d "$dest" -p1 --forward --quiet < "$p"
done

printf 'version=%s\npatches=%s\n' "$version" "$patchSum" > "$stamp"
rm -rf "$work"
echo "fetch-juce: JUCE $version ready in $dest"
