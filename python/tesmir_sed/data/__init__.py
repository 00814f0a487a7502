"""Files the package ships: flux points, templates and tables, each cited in README.md."""
