"""Pictures of the benchmarks: data blocks written from Python, drawn by
gnuplot (its script written here and piped to it)."""
import subprocess


def quote(text):
    return "'" + str(text).replace("'", "''") + "'"


def write_blocks(path, blocks):
    """One data block per series (gnuplot's `index`): blocks is a list of
    (comment, rows), each row a sequence of numbers."""
    with open(path, "w") as out:
        for comment, rows in blocks:
            out.write("# %s\n" % comment)
            for row in rows:
                out.write(" ".join(str(v) for v in row) + "\n")
            out.write("\n\n")


def multiplot(png, size, title, settings, panels, data, titles):
    """A PNG of panels side by side. settings: gnuplot lines for every panel;
    panels: (title, using) per panel, `using` the expression of gnuplot's
    `using` for the data file's blocks; titles: one per block."""
    lines = [
        'set terminal pngcairo size %d,%d font "DejaVu Sans,10"' % size,
        "set output %s" % quote(png),
        "set multiplot layout 1,%d title %s noenhanced" % (len(panels), quote(title)),
    ] + list(settings)
    for panel_title, using in panels:
        series = ["%s index %d using %s with linespoints lw 2 pt 7 title %s" % (quote(data), i, using, quote(t))
                  for i, t in enumerate(titles)]
        lines.append("set title %s noenhanced" % quote(panel_title))
        lines.append("plot " + ", ".join(series))
    lines.append("unset multiplot")
    drawn = subprocess.run(["gnuplot"], input="\n".join(lines) + "\n", text=True).returncode == 0
    if not drawn:
        print("gnuplot could not draw %s (nothing to show on its scales?)" % png)
    return drawn
