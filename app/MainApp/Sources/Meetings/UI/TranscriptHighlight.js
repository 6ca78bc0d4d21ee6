.pragma library

// Rich text of a plain string with find backgrounds; span offsets are UTF-16, as JS strings are.
function escape(text) {
    return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
}

function html(text, spans, accent) {
    if (!spans || spans.length === 0)
        return escape(text)
    const ordered = spans.slice().sort((a, b) => a.begin - b.begin)
    let out = ""
    let at = 0
    for (const span of ordered) {
        if (span.begin < at)
            continue
        const background = span.current
            ? "rgba(" + Math.round(accent.r * 255) + "," + Math.round(accent.g * 255) + "," + Math.round(accent.b * 255) + ",0.32)"
            : "rgba(255,204,0,0.24)"
        out += escape(text.slice(at, span.begin))
        out += "<span style=\"background-color:" + background + "\">" + escape(text.slice(span.begin, span.end)) + "</span>"
        at = span.end
    }
    return out + escape(text.slice(at))
}
