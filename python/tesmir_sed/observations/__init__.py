"""Flux points as they are observed, and how they enter a fit."""
