#!/usr/bin/env python3
"""Writes the public suffix list as three sorted C++ tables the cookie jar searches.

Usage: embed_public_suffixes.py <public_suffix_list.dat> <output .inc>

Both builds run this on the build machine over the same Debian file, so they refuse the same
cookie domains. Names outside ASCII are written in their "xn--" form, the only form a host of the
agent can take. A rule "*.X" goes to the wildcard table as "X", a rule "!E" to the exception table
as "E", every other rule to the plain table.
"""
import sys


def ascii_name(rule):
    labels = []
    for label in rule.split("."):
        if label.isascii():
            labels.append(label.lower())
        else:
            labels.append("xn--" + label.lower().encode("punycode").decode("ascii"))
    return ".".join(labels)


def main():
    source, output = sys.argv[1], sys.argv[2]
    plain, wildcards, exceptions = set(), set(), set()
    with open(source, encoding="utf-8") as f:
        for line in f:
            # A rule is the first blank-separated word of a line that is not a comment.
            words = line.split()
            if not words or words[0].startswith("//"):
                continue
            rule = words[0]
            if rule.startswith("!"):
                exceptions.add(ascii_name(rule[1:]))
            elif rule.startswith("*."):
                wildcards.add(ascii_name(rule[2:]))
            elif "*" in rule:
                sys.exit(f"embed_public_suffixes: unsupported rule {rule!r}")
            else:
                plain.add(ascii_name(rule))
    if len(plain) < 1000:
        sys.exit(f"embed_public_suffixes: {source} holds only {len(plain)} rules")

    def table(name, names):
        body = "".join(f'    "{n}",\n' for n in sorted(names))
        return f"inline constexpr std::string_view {name}[] = {{\n{body}}};\n"

    text = "// Generated at build time from the public suffix list; do not edit.\n"
    text += table("public_suffix_plain", plain)
    text += table("public_suffix_wildcards", wildcards)
    text += table("public_suffix_exceptions", exceptions)
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
