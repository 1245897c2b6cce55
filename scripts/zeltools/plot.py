"""Pictures of the benchmarks: data blocks written from Python, drawn by
gnuplot (its script written here and piped to it)."""
import subprocess

MISSING = "-"  # a value a row does not have: gnuplot leaves the point out


def quote(text):
    return "'" + str(text).replace("'", "''") + "'"


def write_blocks(path, blocks):
    """One data block per series (gnuplot's `index`): blocks is a list of
    (comment, rows), each row a sequence of numbers (None: missing)."""
    with open(path, "w") as out:
        for comment, rows in blocks:
            out.write("# %s\n" % comment)
            for row in rows:
                out.write(" ".join(MISSING if v is None else str(v) for v in row) + "\n")
            out.write("\n\n")


def multiplot(png, size, title, settings, panels, data, titles, styles=None):
    """A PNG of panels side by side. settings: gnuplot lines for every panel;
    panels: (title, using) or (title, using, lines, marks) per panel, `using`
    the expression of gnuplot's `using` for the data file's blocks, `lines`
    gnuplot lines for that panel alone, `marks` (expression, title) pairs
    drawn as thin dotted lines (a goal, a limit); titles: one per block;
    styles: one per block, its `with linespoints` style (a dash type, a
    colour, a point type; default "pt 7"), or None."""
    styles = styles or ["pt 7"] * len(titles)
    lines = [
        'set terminal pngcairo size %d,%d font "DejaVu Sans,10"' % size,
        "set output %s" % quote(png),
        'set datafile missing "%s"' % MISSING,
        "set multiplot layout 1,%d title %s noenhanced" % (len(panels), quote(title)),
    ]
    for panel in panels:
        panel_title, using = panel[0], panel[1]
        own = panel[2] if len(panel) > 2 else ()
        marks = panel[3] if len(panel) > 3 else ()
        series = ["%s index %d using %s with linespoints lw 2 %s title %s" % (quote(data), i, using, style,
                                                                                   quote(t))
                  for i, (t, style) in enumerate(zip(titles, styles))]
        series += ["%s with lines lw 1 dt 3 lc rgb 'black' title %s" % (expr, quote(t)) for expr, t in marks]
        # Every panel starts from the common settings, then its own.
        lines += list(settings) + list(own)
        lines.append("set title %s noenhanced" % quote(panel_title))
        lines.append("plot " + ", ".join(series))
    lines.append("unset multiplot")
    drawn = subprocess.run(["gnuplot"], input="\n".join(lines) + "\n", text=True).returncode == 0
    if not drawn:
        print("gnuplot could not draw %s (nothing to show on its scales?)" % png)
    return drawn
