"""The configuration's and the model file's keys, declared once
(tesmir_sed.io.schema): every key the schema holds is listed by ``fit
--help`` and taken by the readers, and a misspelt one is refused by name."""
import copy
import pathlib
import re

import pytest
import tesmir_sed as ts
from tesmir_sed.cli import main
from tesmir_sed.io import schema
from tesmir_sed.io.config import read_fit_config

EXAMPLE = pathlib.Path(__file__).parents[2] / "examples" / "mrk421.toml"
CONFIG_KEYS = [(table, k.name) for table, keys in schema.CONFIG_TABLES.items() for k in keys]
MODEL_KEYS = ([("blob", k.name) for k in schema.BLOB] + [("options", k.name) for k in schema.option_keys()]
              + [("blob.b", k.name) for k in schema.ENTRY])


def test_fit_help_lists_every_key(capsys):
    with pytest.raises(SystemExit):
        main(["fit", "--help"])
    text = capsys.readouterr().out
    for table, key in CONFIG_KEYS + MODEL_KEYS:
        assert re.search(rf"\b{key}\b", text), (table, key)


@pytest.mark.parametrize("table, key", CONFIG_KEYS)
def test_the_configuration_reader_takes_each_key_and_names_a_misspelt_one(tmp_path, table, key):
    text, header = EXAMPLE.read_text(), f"[{table}]\n"
    text = text.replace(header, f"{header}{key}x = 1\n", 1) if header in text else f"{text}\n{header}{key}x = 1\n"
    path = tmp_path / "c.toml"
    path.write_text(text)
    with pytest.raises(ValueError, match=re.escape(f"{table}.{key}x: unknown key (did you mean '{key}'?)")):
        read_fit_config(path)


@pytest.fixture(scope="module")
def model_file():
    return read_fit_config(EXAMPLE).blob().to_dict()


@pytest.mark.parametrize("table, key", MODEL_KEYS)
def test_the_model_reader_takes_each_key_and_names_a_misspelt_one(model_file, table, key):
    d = copy.deepcopy(model_file)
    if table == "blob.b":
        d["blob"]["b"] = {"value": d["blob"]["b"], f"{key}x": 1}
    else:
        d[table][f"{key}x"] = 1
    with pytest.raises(ValueError, match=re.escape(f"{table}.{key}x: unknown key (did you mean '{key}'?)")):
        ts.Blob.from_dict(d)


@pytest.mark.parametrize("table", [*schema.CONFIG_TABLES, *schema.MODEL_TABLES])
def test_a_misspelt_table_is_refused_by_name(tmp_path, table):
    path = tmp_path / "c.toml"
    path.write_text(EXAMPLE.read_text() + f"\n[{table}x]\n")
    with pytest.raises(ValueError, match=re.escape(f"[top level].{table}x: unknown key (did you mean '{table}'?)")):
        read_fit_config(path)


def test_the_blob_table_holds_every_parameter_the_blob_declares():
    assert set(schema.names(schema.BLOB)) == {d.name for d in ts.Blob.declarations()} | {"distance"}
