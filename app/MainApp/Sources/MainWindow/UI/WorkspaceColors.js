.pragma library

// The workspace colours by their stored names, in sRGB.
const byName = {
    "blue": "#2f7cf6",
    "teal": "#1fa5a0",
    "purple": "#8a5cf5",
    "coral": "#f2665a",
    "pink": "#e2559b",
    "amber": "#e7a325",
    "graphite": "#7c7f86"
}
const names = ["blue", "teal", "purple", "coral", "pink", "amber", "graphite"]

function color(name) {
    return byName[name] !== undefined ? byName[name] : byName["graphite"]
}
