"""The project's tools: one module cmd_<name>.py per subcommand of scripts/zel,
and the parts they share (common, client, plot, speech, netbench, density,
soak, costs)."""
